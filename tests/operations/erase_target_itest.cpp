// erase_target through the real pelk-headless, with the tool simulator as the programming tool
// and the device simulator as the programmer on a pseudo-terminal; the erase is checked on the
// simulated chip itself.

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/number_text.hpp"
#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

// Decodes a memory image and tests that each byte reads 0xFF, the blank state of byte-wide memory.
// An image of no bytes also passes, since all_of is true on an empty range. The text must be valid
// base64, because the decoded result is dereferenced untested.
bool all_erased(const std::string& base64) {
  const Bytes bytes = *base64_decode(base64);
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

TEST(EraseTarget, EmptiesTheSimulatedFlash) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  // Proves that the chip starts out programmed; on flash already full of 0xFF the check after the
  // erase would pass even if nothing had been erased.
  ASSERT_FALSE(all_erased(workspace.chip()["memories"]["flash"]));

  const auto outcome = app.call("erase_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_TRUE(outcome.reply["result"].is_null());
  EXPECT_TRUE(all_erased(workspace.chip()["memories"]["flash"]));
  expect_progress_ending_in_done(outcome.records, "erase", "擦除完成");
  for (const auto& record : outcome.records) EXPECT_EQ(record["cancellable"], false);
  const auto argv = workspace.tool_argvs().at(0);
  EXPECT_EQ(argv.back(), "-e");  // no "-F" and no EEPROM item on a PelkA chip
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "-F"), argv.end());
}

class PelkbErase : public ::testing::TestWithParam<bool> {};

TEST_P(PelkbErase, KeepsTheEepromOnlyWhenAsked) {
  const bool preserve = GetParam();
  Workspace workspace;
  workspace.seat("pelk2f904");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  // Copied as text before the erase, so the preserve case can compare the memory with what it held
  // rather than merely check that it isn't blank.
  const std::string eeprom_before = workspace.chip()["memories"]["eeprom"];
  ASSERT_FALSE(all_erased(eeprom_before));

  const auto outcome = app.call("erase_target", {{"deviceId", device.device_id()}, {"chipId", "pelk2f904"},
                                                 {"protocol", "ICSP"}, {"preserveEeprom", preserve}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json chip = workspace.chip();
  const Bytes flash = *base64_decode(chip["memories"]["flash"].get<std::string>());
  // Each flash word is a pair of bytes, low byte first, of which 14 bits count: 0xFF 0x3F gives
  // 0x3FFF and passes, where all_erased would reject the 0x3F. The mask also lets 0xFF 0xFF
  // through. Writing the bound as i + 1 keeps the second byte inside the image and, unlike size()
  // - 1, cannot wrap when it is empty.
  for (std::size_t i = 0; i + 1 < flash.size(); i += 2) {
    ASSERT_EQ((flash[i] | flash[i + 1] << 8) & 0x3FFF, 0x3FFF) << "flash word " << i / 2 << " not erased";
  }
  if (preserve) {
    EXPECT_EQ(chip["memories"]["eeprom"], eeprom_before);
  } else {
    EXPECT_TRUE(all_erased(chip["memories"]["eeprom"]));
  }
  const auto argv = workspace.tool_argvs().at(0);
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
    // Acts only on the first record of the erase stage: cancel stays 0 until the request is sent,
    // and afterwards its id turns later records away.
    if (cancel != 0 || record["stage"] != "erase") return;
    EXPECT_EQ(record["cancellable"], false);
    cancel = app.send("cancel_operation", json::object());
    EXPECT_EQ(app.wait_for(cancel).reply["result"], false);
    // The refused cancel left the tool running; only its end (here: killed) ends the erase.
    std::vector<pid_t> pids = workspace.tool_pids();
    for (int tries = 0; pids.empty() && tries < 500; ++tries) {  // the tool logs itself as it starts
      ::usleep(10000);
      pids = workspace.tool_pids();
    }
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
  });
  // A zero here means that no erase record came, so none of the checks in the callback ran.
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["ok"], false);
  // The killed tool makes the erase fail with an error of its own; the refused cancel must not
  // turn that into a cancellation.
  EXPECT_NE(outcome.reply["error"], "CANCELLED");
}

TEST(EraseTarget, ExternalSupplyIsCheckedFirst) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  const json request{{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}, {"power", {{"source", "External"}}}};

  const auto passed = app.call("erase_target", request);
  ASSERT_EQ(passed.reply["ok"], true) << passed.reply;
  ASSERT_FALSE(passed.records.empty());
  EXPECT_EQ(passed.records.front()["stage"], "power-check");
  EXPECT_EQ(passed.records.front()["message"], "外部供电 VDD 5.00 V，在器件允许范围内");
  EXPECT_EQ(passed.records.front()["progress"], 1);

  // An external supply above the device's limit stops the erase before anything is written.
  json s = read_json_file(workspace.state());
  s["programmer"]["vtarget"] = 6.5;
  // The first call left the flash blank, so it is filled with zeros again; otherwise the last
  // check could not tell a refused erase from a completed one.
  s["chip"]["memories"]["flash"] = base64_encode(Bytes(32768, 0x00));
  write_json_file(workspace.state(), s);
  const CatalogIndexEntry* entry = resolve_device_entry("pelk6f346b");
  const auto refused = app.call("erase_target", request);
  EXPECT_EQ(refused.reply["ok"], false);
  EXPECT_EQ(refused.reply["error"], "外部供电目标 VDD 6.50 V 超出 " + entry->name + " 允许范围 " +
                                        fixed_text(entry->vcc_min, 2) + "-" + fixed_text(entry->vcc_max, 2) + " V");
  EXPECT_TRUE(refused.records.empty());
  EXPECT_FALSE(all_erased(workspace.chip()["memories"]["flash"]));
}

TEST(EraseTarget, UnknownChipIsReportedBeforeTheProgrammer) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  write_json_file(workspace.path("nodes.json"), json::array());  // no programmer plugged in
  Headless app(workspace);
  // Both ids are wrong here and the chip's error wins; the second call, with a known chip, gets as
  // far as the missing programmer. Together they fix the order of the two checks.
  const auto outcome = app.call("erase_target", {{"deviceId", "gone"}, {"chipId", "no-such-chip"}});
  EXPECT_EQ(outcome.reply["error"], "当前器件不支持真实设备操作");
  EXPECT_EQ(app.call("erase_target", {{"deviceId", "gone"}, {"chipId", "pelk6f346b"}}).reply["error"],
            "设备已断开或未找到");
}

}  // namespace
}  // namespace pelk
