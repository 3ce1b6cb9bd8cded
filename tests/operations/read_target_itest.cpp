// read_target through the real pelk-headless, with the tool simulator as the programming tool
// and the device simulator as the programmer on a pseudo-terminal. Both share one state file,
// so what the tool reads is compared with the simulated chip itself.

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

// Precondition: the text must be valid base64, because the decoded value is dereferenced without a
// check.
std::string crc_of_base64(const std::string& data) { return crc32_hex(*base64_decode(data)); }

// An unknown chip gives an empty list. A count compared against it proves little, so a test should
// first assert that the list is not empty.
std::vector<std::string> region_ids_of(const std::string& chip) {
  const CatalogIndexEntry* entry = resolve_device_entry(chip);
  return entry == nullptr ? std::vector<std::string>{} : entry->region_ids;
}

/// Every region that the simulated chip stores must have been read with its exact CRC-32.
void expect_regions_match_chip(const json& regions, const json& chip) {
  for (const auto& [id, bytes] : chip["memories"].items()) {
    // A memory absent from the result is passed over, so this loop alone does not show that
    // everything was read. The callers therefore compare the number of regions as well.
    if (!regions.contains(id)) continue;
    EXPECT_EQ(regions[id]["crc32"], crc_of_base64(bytes.get<std::string>())) << id;
  }
}

TEST(ReadTarget, SignatureChipRegionsEqualTheSimulatedChip) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  ASSERT_FALSE(device.device_id().empty());
  Headless app(workspace);

  const auto regions = region_ids_of("pelk6f346b");
  ASSERT_FALSE(regions.empty());
  // The id goes out in upper case with a trailing blank, yet the reply must carry "pelk6f346b":
  // the lookup has to ignore both, and the result reports the catalog's spelling rather than the
  // caller's.
  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "PELK6F346B "},
                                                {"protocol", "ISP"}, {"regions", regions}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json& result = outcome.reply["result"];
  EXPECT_EQ(result["chipId"], "pelk6f346b");
  EXPECT_EQ(result["identity"]["kind"], "signature");
  EXPECT_EQ(result["identity"]["value"], "0x1E 95 16");
  EXPECT_EQ(result["identity"]["matches"], true);
  // Complete because every region of the catalog entry was requested; the same condition makes the
  // progress records say "full-read". A request for some of the regions gives false and
  // "quick-read", as DirectChipIdRead expects.
  EXPECT_EQ(result["complete"], true);
  EXPECT_EQ(result["warnings"], json::array());
  EXPECT_EQ(result["targetVoltage"], 5.0);
  EXPECT_EQ(result["regions"].size(), regions.size());

  const json chip = workspace.chip();
  expect_regions_match_chip(result["regions"], chip);
  // Flash is named outright because the loop above would pass over it if either side lacked it.
  EXPECT_EQ(result["regions"]["flash"]["crc32"], crc_of_base64(chip["memories"]["flash"]));
  // The region holds the three raw bytes, while the identity value shows the same bytes as the
  // text "0x1E 95 16".
  EXPECT_EQ(result["regions"]["signature"]["data"], base64_encode(Bytes{0x1E, 0x95, 0x16}));
  expect_progress_ending_in_done(outcome.records, "read", "器件读取完成");
  EXPECT_EQ(outcome.records.front()["operation"], "full-read");
  EXPECT_TRUE(workspace.temporary_entries().empty());
}

TEST(ReadTarget, ChipIdDeviceTakesTheIdFromTheToolOutput) {
  Workspace workspace;
  workspace.seat("pelk2f904");
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const auto regions = region_ids_of("pelk2f904");
  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk2f904"},
                                                {"protocol", "ICSP"}, {"regions", regions}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json& result = outcome.reply["result"];
  // The whole object is compared, so an additional or missing identity member fails too. The id
  // matches although the catalog expects 0x2060: under the mask 0x3FE0 the low five bits do not
  // count, and 0x2061 & 0x3FE0 is 0x2060.
  EXPECT_EQ(result["identity"], (json{{"kind", "chipId"}, {"value", "0x2061"}, {"matches", true},
                                      {"candidateDeviceIds", {"pelk2f904"}}}));
  EXPECT_EQ(result["warnings"], json::array());
  EXPECT_FALSE(result["regions"].contains("chipid"));
  // One region fewer than requested: the chip id is reported through the identity and gets no
  // entry among the regions.
  EXPECT_EQ(result["regions"].size(), regions.size() - 1);
  expect_regions_match_chip(result["regions"], workspace.chip());
  expect_progress_ending_in_done(outcome.records, "read", "器件读取完成");
  EXPECT_TRUE(workspace.temporary_entries().empty());

  // One tool run, in no-write mode, with the identity override of chip-id devices.
  const auto argvs = workspace.tool_argvs();
  ASSERT_EQ(argvs.size(), 1U);
  const auto& argv = argvs[0];
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-F"), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-n"), argv.end());
}

// The parameter says whether the tool prints its device line: true takes the device index from the
// tool's output, false from tarnwick.conf.
class DirectChipIdRead : public ::testing::TestWithParam<bool> {};

TEST_P(DirectChipIdRead, ReadsTheIdOverTheProgrammersLink) {
  Workspace workspace;
  // Without the tool's identity line the chip id comes over the direct link; without the
  // device line the index comes from the runtime's tarnwick.conf.
  workspace.seat("pelk2f904", {{"icspIdentityLine", false}, {"programmerIdentityLine", GetParam()}});
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk2f904"},
                                                {"protocol", "ICSP"}, {"regions", {"config1", "chipid", "userid"}}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json& result = outcome.reply["result"];
  EXPECT_EQ(result["identity"]["value"], "0x2061");
  EXPECT_EQ(result["identity"]["matches"], true);
  EXPECT_EQ(result["warnings"], json::array());
  // Three named regions are not the whole device, so the result is incomplete even though all that
  // was asked for succeeded.
  EXPECT_EQ(result["complete"], false);
  EXPECT_EQ(outcome.records.front()["operation"], "quick-read");

  std::vector<std::string> commands;
  std::ifstream log(workspace.path("exchanges.jsonl"));
  for (std::string line; std::getline(log, line);) commands.push_back(json::parse(line)["command"]);
  // The log holds one JSON object per line in the order of the exchanges. Comparing the full list
  // makes an additional, missing or reordered command fail. Both parameter values expect the same
  // list, so the source of the device index must not change what is sent over the link.
  EXPECT_EQ(commands, (std::vector<std::string>{"01", "02", "40", "06", "4B", "41"}));
}

INSTANTIATE_TEST_SUITE_P(DeviceIndex, DirectChipIdRead, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // These suffixes become part of the test names, so they may hold only
                           // letters, digits and underscores and must differ from each other.
                           return info.param ? "FromToolOutput" : "FromTarnwickConf";
                         });

TEST(ReadTarget, ChipIdMismatchIsAWarning) {
  Workspace workspace;
  workspace.seat("pelk2f904", {{"chipIdMismatch", true}});
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk2f904"},
                                                {"protocol", "ICSP"}, {"regions", {"config1", "config2"}}});
  // A wrong chip id leaves the read successful and puts the decision to the user through a
  // warning, whereas a wrong signature fails the whole request in SignatureMismatchIsRefused.
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json& result = outcome.reply["result"];
  EXPECT_EQ(result["identity"]["value"], "0x2041");
  EXPECT_EQ(result["identity"]["matches"], false);
  // Worked through: 0x2041 & 0x3FE0 is 0x2040, which differs from 0x2060, so the difference lies
  // in bits that the mask keeps.
  EXPECT_EQ(result["warnings"],
            json::array({"目标 Chip ID 不匹配：读取 0x2041，期望 0x2060（掩码 0x3FE0）。确认后才可继续操作。"}));
}

TEST(ReadTarget, SignatureMismatchIsRefused) {
  Workspace workspace;
  workspace.seat("pelk6f346b", {{"chipIdMismatch", true}});
  // A tool that does not refuse the signature itself, so that the back end's own check decides.
  const fs::path tool_dir = workspace.path("lenient-runtime");
  fs::create_directories(tool_dir);
  for (const char* file : {"avrdude.conf", "tarnwick.conf"}) fs::copy_file(build_dir + "/sim/runtime/" + file, tool_dir / file);
  // The wrapper adds -F and passes the other arguments on unchanged through "$@"; exec replaces
  // the shell, so the tool keeps the process id that was started. The stream is a temporary and
  // closes at the end of this statement, so the script is complete before it is run.
  std::ofstream(tool_dir / "avrdude") << "#!/bin/sh\nexec '" << build_dir << "/sim/runtime/avrdude' -F \"$@\"\n";
  // A file created through a stream has no execute permission, so without this the wrapper could
  // not be started.
  fs::permissions(tool_dir / "avrdude", fs::perms::owner_all);
  DeviceSimulator device(workspace);
  Headless app(workspace, tool_dir.string());

  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                                {"regions", {"signature", "lfuse"}}});
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "目标签名不匹配：期望 1E 95 16");
  // The last record must not announce completion, or a user interface would show a refused read as
  // finished.
  EXPECT_NE(outcome.records.back()["stage"], "done");
  EXPECT_TRUE(workspace.temporary_entries().empty());
}

TEST(ReadTarget, RequestsRefusedBeforeAnyToolRun) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  // Each request has a single defect and is otherwise acceptable, so the error can be traced to
  // one check: unknown chip, unknown device, a region this chip lacks, no regions member, and a
  // clock rate of zero. Leaving out the protocol is not a defect; the last read in the cancel test
  // does so and succeeds.
  const struct {
    json request;
    std::string error;
  } cases[] = {
      {{{"deviceId", device.device_id()}, {"chipId", "no-such-chip"}, {"regions", {"flash"}}}, "当前器件尚未配置真实读取适配器"},
      {{{"deviceId", "gone"}, {"chipId", "pelk6f346b"}, {"regions", {"flash"}}}, "设备已断开或未找到"},
      {{{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}, {"regions", {"flash", "userid"}}},
       "请求包含不受支持的存储区"},
      {{{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}},
       "invalid args `request` for command `read_target`: missing field `regions`"},
      {{{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}, {"regions", {"flash"}}, {"ispClockKhz", 0}},
       "接口速率必须大于 0 kHz"},
  };
  // All the requests go to one running instance, so a refusal must also leave it able to answer
  // the next one.
  for (const auto& c : cases) {
    const auto outcome = app.call("read_target", c.request);
    EXPECT_EQ(outcome.reply["ok"], false) << c.request;
    EXPECT_EQ(outcome.reply["error"], c.error) << c.request;
  }
  // Checked once after the loop, this covers all the cases: a tool started by one of them would
  // have left its process id here.
  EXPECT_TRUE(workspace.tool_pids().empty());
  EXPECT_TRUE(workspace.temporary_entries().empty());
}

TEST(ReadTarget, CancelDuringASlowReadLeavesNothingBehind) {
  Workspace workspace;
  // The delay stretches the run so that the cancel request arrives while the tool is still
  // working; without it the read could finish first.
  workspace.seat("pelk6f346b", {{"stepDelayMs", 400}});
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const int read = app.start("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                             {"regions", {"flash", "eeprom"}}});
  int cancel = 0;
  json cancel_reply;
  // The callback sees the records while the read is being waited for. Zero in `cancel` means that
  // nothing was sent yet, which keeps later "read" records from sending a second request.
  const auto outcome = app.wait_for(read, [&](const json& record) {
    // The first record of the run: the tool is running and the read is still cancellable.
    if (cancel == 0 && record["stage"] == "read") {
      EXPECT_EQ(record["cancellable"], true);
      // Only sent here, not waited for: the outer wait is still collecting the read's records, and
      // the reply is fetched once that wait has ended.
      cancel = app.send("cancel_operation", json::object());
    }
  });
  // Without this check a run that never reported the "read" stage would not have tested
  // cancellation at all.
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "CANCELLED");
  EXPECT_NE(outcome.records.back()["stage"], "done");
  EXPECT_TRUE(workspace.temporary_entries().empty());
  workspace.expect_tools_ended();
  EXPECT_EQ(app.wait_for(cancel).reply["result"], true);

  // Nothing is left running: the next operation may begin at once.
  workspace.merge_knobs({{"stepDelayMs", 0}});
  const auto again = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                              {"regions", {"lfuse"}}});
  EXPECT_EQ(again.reply["ok"], true) << again.reply;
}

}  // namespace
}  // namespace pelk
