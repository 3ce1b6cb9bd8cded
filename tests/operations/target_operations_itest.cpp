// read_target and erase_target through the real pelk-headless, with the tool simulator as the
// programming tool and the device simulator as the programmer on a pseudo-terminal. Both share
// one state file, so what the tool reads is compared with the simulated chip itself.

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "common/number_text.hpp"
#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

// Works on the decoded bytes, so the result can be compared with the "crc32" text that a read
// reports for a region.
std::string crc_of_base64(const std::string& data) { return crc32_hex(*base64_decode(data)); }

// An unknown chip gives an empty list instead of a failure, which is why the first read test makes
// sure the list is not empty.
std::vector<std::string> region_ids_of(const std::string& chip) {
  const CatalogIndexEntry* entry = resolve_device_entry(chip);
  return entry == nullptr ? std::vector<std::string>{} : entry->region_ids;
}

/// Records of one run: the run's stage up to the final "done" at 100, never going back.
void expect_progress_ending_in_done(const std::vector<json>& records, const std::string& stage,
                                    const std::string& done_message) {
  // One record of the run's own stage and the closing one are the least a run can have.
  ASSERT_GE(records.size(), 2U);
  // Starts below zero so that a first progress of 0 passes. Equal values are allowed: 0, 40, 40 is
  // fine, while 40, 30 fails.
  int last = -1;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i]["stage"], stage) << records[i];
    EXPECT_GE(records[i]["progress"].get<int>(), last);
    last = records[i]["progress"].get<int>();
  }
  const json& done = records.back();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["progress"], 100);
  EXPECT_EQ(done["message"], done_message);
  EXPECT_EQ(done["cancellable"], false);
  // The closing record speaks for the whole run, so it names no region.
  EXPECT_TRUE(done["region"].is_null());
}

/// Every region that the simulated chip stores must have been read with its exact CRC-32.
void expect_regions_match_chip(const json& regions, const json& chip) {
  for (const auto& [id, bytes] : chip["memories"].items()) {
    // Memories that were not requested are passed over. A requested region lost from the result
    // would be passed over as well, so callers that read everything also check the number of
    // regions.
    if (!regions.contains(id)) continue;
    EXPECT_EQ(regions[id]["crc32"], crc_of_base64(bytes.get<std::string>())) << id;
  }
}

// Reads all catalogue regions of a chip that is identified by its signature, and compares them
// with the simulator's state file.
TEST(ReadTarget, SignatureChipRegionsEqualTheSimulatedChip) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  ASSERT_FALSE(device.device_id().empty());
  Headless app(workspace);

  const auto regions = region_ids_of("pelk6f346b");
  // An empty list would make the count and CRC checks below meaningless.
  ASSERT_FALSE(regions.empty());
  // The capitals and the trailing space in the chip id are deliberate input: the reply must carry
  // the catalogue's own spelling, "pelk6f346b".
  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "PELK6F346B "},
                                                {"protocol", "ISP"}, {"regions", regions}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json& result = outcome.reply["result"];
  EXPECT_EQ(result["chipId"], "pelk6f346b");
  EXPECT_EQ(result["identity"]["kind"], "signature");
  EXPECT_EQ(result["identity"]["value"], "0x1E 95 16");
  EXPECT_EQ(result["identity"]["matches"], true);
  // Complete because the request named all regions of the chip; a request for a part of them
  // reports false, as DirectChipIdRead shows.
  EXPECT_EQ(result["complete"], true);
  EXPECT_EQ(result["warnings"], json::array());
  EXPECT_EQ(result["targetVoltage"], 5.0);
  EXPECT_EQ(result["regions"].size(), regions.size());

  const json chip = workspace.chip();
  expect_regions_match_chip(result["regions"], chip);
  // Checked by name as well, because the helper above passes over a region that the result does
  // not contain.
  EXPECT_EQ(result["regions"]["flash"]["crc32"], crc_of_base64(chip["memories"]["flash"]));
  EXPECT_EQ(result["regions"]["signature"]["data"], base64_encode(Bytes{0x1E, 0x95, 0x16}));
  expect_progress_ending_in_done(outcome.records, "read", "器件读取完成");
  // Asking for all regions makes the run a "full-read"; a selection is reported as "quick-read".
  EXPECT_EQ(outcome.records.front()["operation"], "full-read");
  // The files the read went through must be gone once the reply has arrived.
  EXPECT_TRUE(workspace.temporary_entries().empty());
}

// Here the chip is recognised by a chip id, which the tool prints during the same run that reads
// the memories.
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
  // The id matches although the catalogue expects 0x2060, because it is compared under the mask
  // 0x3FE0: 0x2061 & 0x3FE0 = 0x2060.
  EXPECT_EQ(result["identity"], (json{{"kind", "chipId"}, {"value", "0x2061"}, {"matches", true},
                                      {"candidateDeviceIds", {"pelk2f904"}}}));
  EXPECT_EQ(result["warnings"], json::array());
  // The chip id is requested like a region but comes back as the identity, so the result has one
  // region fewer than the request.
  EXPECT_FALSE(result["regions"].contains("chipid"));
  EXPECT_EQ(result["regions"].size(), regions.size() - 1);
  expect_regions_match_chip(result["regions"], workspace.chip());
  expect_progress_ending_in_done(outcome.records, "read", "器件读取完成");
  EXPECT_TRUE(workspace.temporary_entries().empty());

  // One tool run, in no-write mode, with the identity override of chip-id devices.
  const auto argvs = workspace.tool_argvs();
  // A single run has to deliver both the identity and the memories.
  ASSERT_EQ(argvs.size(), 1U);
  const auto& argv = argvs[0];
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-F"), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-n"), argv.end());
}

// The parameter says whether the tool prints the line that identifies the programmer, and so where
// the device index comes from.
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
  // Three regions are not all the chip has, so the result is not complete and the run counts as a
  // quick read.
  EXPECT_EQ(result["complete"], false);
  EXPECT_EQ(outcome.records.front()["operation"], "quick-read");

  std::vector<std::string> commands;
  std::ifstream log(workspace.path("exchanges.jsonl"));
  for (std::string line; std::getline(log, line);) commands.push_back(json::parse(line)["command"]);
  // The full sequence is compared, order included, and it is the same for both parameters: where
  // the index comes from must not change what is sent over the link.
  EXPECT_EQ(commands, (std::vector<std::string>{"01", "02", "40", "06", "4B", "41"}));
}

INSTANTIATE_TEST_SUITE_P(DeviceIndex, DirectChipIdRead, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // googletest accepts letters, digits and underscores in these names, so
                           // the parameter is turned into a plain word.
                           return info.param ? "FromToolOutput" : "FromTarnwickConf";
                         });

// A wrong chip id leaves the read successful and adds a warning, in contrast to a wrong signature,
// which fails the read.
TEST(ReadTarget, ChipIdMismatchIsAWarning) {
  Workspace workspace;
  workspace.seat("pelk2f904", {{"chipIdMismatch", true}});
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk2f904"},
                                                {"protocol", "ICSP"}, {"regions", {"config1", "config2"}}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json& result = outcome.reply["result"];
  EXPECT_EQ(result["identity"]["value"], "0x2041");
  // Under the mask the id read gives 0x2041 & 0x3FE0 = 0x2040, which is not the expected 0x2060.
  EXPECT_EQ(result["identity"]["matches"], false);
  EXPECT_EQ(result["warnings"],
            json::array({"目标 Chip ID 不匹配：读取 0x2041，期望 0x2060（掩码 0x3FE0）。确认后才可继续操作。"}));
}

TEST(ReadTarget, SignatureMismatchIsRefused) {
  Workspace workspace;
  workspace.seat("pelk6f346b", {{"chipIdMismatch", true}});
  // A tool that does not refuse the signature itself, so that the back end's own check decides.
  const fs::path tool_dir = workspace.path("lenient-runtime");
  fs::create_directories(tool_dir);
  // The replacement runtime directory needs the two configuration files next to its tool.
  for (const char* file : {"avrdude.conf", "tarnwick.conf"}) fs::copy_file(build_dir + "/sim/runtime/" + file, tool_dir / file);
  // The wrapper puts -F, which makes avrdude go on after a signature mismatch, before the
  // arguments it was given. With exec the tool takes over the shell's process, so signals to the
  // started process reach the tool itself. The stream is closed at the end of the statement,
  // before the script can be run.
  std::ofstream(tool_dir / "avrdude") << "#!/bin/sh\nexec '" << build_dir << "/sim/runtime/avrdude' -F \"$@\"\n";
  // A newly written file has no execute permission, and the back end could not start the wrapper
  // without it.
  fs::permissions(tool_dir / "avrdude", fs::perms::owner_all);
  DeviceSimulator device(workspace);
  Headless app(workspace, tool_dir.string());

  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                                {"regions", {"signature", "lfuse"}}});
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "目标签名不匹配：期望 1E 95 16");
  // A refused read must not end with a record that reports success.
  EXPECT_NE(outcome.records.back()["stage"], "done");
  EXPECT_TRUE(workspace.temporary_entries().empty());
}

TEST(ReadTarget, RequestsRefusedBeforeAnyToolRun) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  // One request for each check: unknown chip, absent programmer, a region this chip lacks, a
  // missing field and a zero clock. In the third, the valid "flash" does not save the request; one
  // unsupported region refuses all of it.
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
  for (const auto& c : cases) {
    const auto outcome = app.call("read_target", c.request);
    EXPECT_EQ(outcome.reply["ok"], false) << c.request;
    EXPECT_EQ(outcome.reply["error"], c.error) << c.request;
  }
  // Checked once after the loop, because the list of tool processes would show a run started by
  // any of the cases.
  EXPECT_TRUE(workspace.tool_pids().empty());
  EXPECT_TRUE(workspace.temporary_entries().empty());
}

TEST(ReadTarget, CancelDuringASlowReadLeavesNothingBehind) {
  Workspace workspace;
  // The delay at each step keeps the tool busy long enough for the cancel to arrive in the middle
  // of the read.
  workspace.seat("pelk6f346b", {{"stepDelayMs", 400}});
  DeviceSimulator device(workspace);
  Headless app(workspace);

  // Started without waiting, since the cancel has to be sent while the read is still going on.
  const int read = app.start("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                             {"regions", {"flash", "eeprom"}}});
  int cancel = 0;
  json cancel_reply;
  const auto outcome = app.wait_for(read, [&](const json& record) {
    // The first record of the run: the tool is running and the read is still cancellable.
    if (cancel == 0 && record["stage"] == "read") {
      EXPECT_EQ(record["cancellable"], true);
      // The reply is not awaited here but collected after the read has ended. The id also serves
      // as the mark that keeps later records from sending a second cancel.
      cancel = app.send("cancel_operation", json::object());
    }
  });
  // If no "read" record had arrived, no cancel would have been sent and the checks below would
  // prove nothing.
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "CANCELLED");
  EXPECT_NE(outcome.records.back()["stage"], "done");
  EXPECT_TRUE(workspace.temporary_entries().empty());
  // Signal 0 delivers nothing and merely asks whether the process exists, so a non-zero result
  // means that the tool is gone.
  for (pid_t pid : workspace.tool_pids()) EXPECT_NE(::kill(pid, 0), 0) << "tool " << pid << " still runs";
  EXPECT_EQ(app.wait_for(cancel).reply["result"], true);

  // Nothing is left running: the next operation may begin at once.
  json s = read_json_file(workspace.state());
  // The simulated tool would otherwise stay slow for the next read as well.
  s["knobs"]["stepDelayMs"] = 0;
  write_json_file(workspace.state(), s);
  const auto again = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                              {"regions", {"lfuse"}}});
  EXPECT_EQ(again.reply["ok"], true) << again.reply;
}

// An erased byte reads 0xFF. An empty memory counts as erased too, since there is no byte to
// contradict it.
bool all_erased(const std::string& base64) {
  const Bytes bytes = *base64_decode(base64);
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

TEST(EraseTarget, EmptiesTheSimulatedFlash) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  // Flash that was blank from the start would make the check after the erase pass without any
  // erase.
  ASSERT_FALSE(all_erased(workspace.chip()["memories"]["flash"]));

  const auto outcome = app.call("erase_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_TRUE(outcome.reply["result"].is_null());
  EXPECT_TRUE(all_erased(workspace.chip()["memories"]["flash"]));
  expect_progress_ending_in_done(outcome.records, "erase", "擦除完成");
  // Includes the closing record: at no point does an erase offer to be cancelled.
  for (const auto& record : outcome.records) EXPECT_EQ(record["cancellable"], false);
  const auto argv = workspace.tool_argvs().at(0);
  EXPECT_EQ(argv.back(), "-e");  // no "-F" and no EEPROM item on a PelkA chip
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "-F"), argv.end());
}

// The parameter is the value of "preserveEeprom" in the request.
class PelkbErase : public ::testing::TestWithParam<bool> {};

TEST_P(PelkbErase, KeepsTheEepromOnlyWhenAsked) {
  const bool preserve = GetParam();
  Workspace workspace;
  workspace.seat("pelk2f904");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  // Kept as a copy from before the erase, because chip() is asked again afterwards for the new
  // contents.
  const std::string eeprom_before = workspace.chip()["memories"]["eeprom"];
  ASSERT_FALSE(all_erased(eeprom_before));

  const auto outcome = app.call("erase_target", {{"deviceId", device.device_id()}, {"chipId", "pelk2f904"},
                                                 {"protocol", "ICSP"}, {"preserveEeprom", preserve}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json chip = workspace.chip();
  const Bytes flash = *base64_decode(chip["memories"]["flash"].get<std::string>());
  for (std::size_t i = 0; i + 1 < flash.size(); i += 2) {
    // The flash holds 14-bit words, low byte first, so the erased pair 0xFF 0x3F gives 0x3FFF. The
    // mask drops the two unused top bits, and a pair 0xFF 0xFF therefore passes too.
    ASSERT_EQ((flash[i] | flash[i + 1] << 8) & 0x3FFF, 0x3FFF) << "flash word " << i / 2 << " not erased";
  }
  if (preserve) {
    EXPECT_EQ(chip["memories"]["eeprom"], eeprom_before);
  } else {
    EXPECT_TRUE(all_erased(chip["memories"]["eeprom"]));
  }
  const auto argv = workspace.tool_argvs().at(0);
  // The choice must reach the tool as an explicit 0 or 1; leaving the argument out when the EEPROM
  // is to be erased would fail here.
  EXPECT_EQ(argv.back(), preserve ? "preserve-eeprom=1" : "preserve-eeprom=0");
}

INSTANTIATE_TEST_SUITE_P(Eeprom, PelkbErase, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Preserved" : "Erased"; });

TEST(EraseTarget, CannotBeCancelled) {
  Workspace workspace;
  workspace.seat("pelk6f346b", {{"hang", true}});  // the tool waits until it is killed
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const int erase = app.start("erase_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}});
  int cancel = 0;
  const auto outcome = app.wait_for(erase, [&](const json& record) {
    // Acts on the first "erase" record alone; once the cancel has been sent, later records are
    // ignored.
    if (cancel != 0 || record["stage"] != "erase") return;
    EXPECT_EQ(record["cancellable"], false);
    cancel = app.send("cancel_operation", json::object());
    // Waiting inside the callback makes sure the refusal arrives while the erase is still running,
    // before the tool is killed below.
    EXPECT_EQ(app.wait_for(cancel).reply["result"], false);
    // The refused cancel left the tool running; only its end (here: killed) ends the erase.
    std::vector<pid_t> pids = workspace.tool_pids();
    // Up to 500 tries of 10 ms each, so about five seconds for the tool to appear.
    for (int tries = 0; pids.empty() && tries < 500; ++tries) {  // the tool logs itself as it starts
      ::usleep(10000);
      pids = workspace.tool_pids();
    }
    ASSERT_FALSE(pids.empty());
    // The tool hangs by design, so without this the wait for the erase reply would not end.
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
  });
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["ok"], false);
  // The erase fails because its tool died; reporting that as a cancellation would contradict the
  // refusal above.
  EXPECT_NE(outcome.reply["error"], "CANCELLED");
}

TEST(EraseTarget, ExternalSupplyIsCheckedFirst) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  // The source is written with a capital letter here and in lower case in the stock tool's tests;
  // both spellings have to be accepted.
  const json request{{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}, {"power", {{"source", "External"}}}};

  const auto passed = app.call("erase_target", request);
  ASSERT_EQ(passed.reply["ok"], true) << passed.reply;
  ASSERT_FALSE(passed.records.empty());
  // The supply check must be the first thing reported, ahead of the erase itself.
  EXPECT_EQ(passed.records.front()["stage"], "power-check");
  EXPECT_EQ(passed.records.front()["message"], "外部供电 VDD 5.00 V，在器件允许范围内");
  EXPECT_EQ(passed.records.front()["progress"], 1);

  // An external supply above the device's limit stops the erase before anything is written.
  json s = read_json_file(workspace.state());
  s["programmer"]["vtarget"] = 6.5;
  // The first request has already emptied the flash. Filling it with zeros makes the last check of
  // this test able to notice an erase that should not have happened.
  s["chip"]["memories"]["flash"] = base64_encode(Bytes(32768, 0x00));
  write_json_file(workspace.state(), s);
  const CatalogIndexEntry* entry = resolve_device_entry("pelk6f346b");
  const auto refused = app.call("erase_target", request);
  EXPECT_EQ(refused.reply["ok"], false);
  // The limits are taken from the catalogue entry, so the expected text follows the catalogue if
  // the chip's range changes there.
  EXPECT_EQ(refused.reply["error"], "外部供电目标 VDD 6.50 V 超出 " + entry->name + " 允许范围 " +
                                        fixed_text(entry->vcc_min, 2) + "-" + fixed_text(entry->vcc_max, 2) + " V");
  // The refusal comes before the first record, so not even the supply check is reported.
  EXPECT_TRUE(refused.records.empty());
  EXPECT_FALSE(all_erased(workspace.chip()["memories"]["flash"]));
}

TEST(EraseTarget, UnknownChipIsReportedBeforeTheProgrammer) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  write_json_file(workspace.path("nodes.json"), json::array());  // no programmer plugged in
  Headless app(workspace);
  // Both the chip and the device are wrong, and the error about the chip shows which of the two is
  // looked at first.
  const auto outcome = app.call("erase_target", {{"deviceId", "gone"}, {"chipId", "no-such-chip"}});
  EXPECT_EQ(outcome.reply["error"], "当前器件不支持真实设备操作");
  // With a known chip the request gets past that check and fails on the absent programmer instead.
  EXPECT_EQ(app.call("erase_target", {{"deviceId", "gone"}, {"chipId", "pelk6f346b"}}).reply["error"],
            "设备已断开或未找到");
}

}  // namespace
}  // namespace pelk
