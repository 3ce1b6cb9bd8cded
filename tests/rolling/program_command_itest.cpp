// program_target through the real pelk-headless: the tool simulator as the programming tool,
// the device simulator as the programmer on a pseudo-terminal, the rolling-code store in the
// host's data directory. What the run did is checked on the simulated chip, in the tool's
// invocation log and in "rolling-code.json".

#include "common/base64.hpp"
#include "common/text.hpp"
#include "operations/sim_session.hpp"
#include "rolling/task_access.hpp"
#include "support/intel_hex_text.hpp"

namespace pelk {
namespace {

using namespace sim_session;

// Drives program_target end to end and compares the reply with three traces of the run: the
// simulated chip's memory, the tool's logged argument lists and the stored rolling-code state. The
// fixture seats the chip in a workspace that the device simulator and the host process both use. A
// test gets its regions from a firmware inspection by the running host, builds the request from
// them, and only then sets simulator faults or adds a rolling-code reference. Tests that use a
// stored value save the profile first, because the reference has to carry the revision the host
// returned.
const std::string kChip = "pelk6f346b";

// Byte i is 0x5C + 3 * i, so the 40 bytes run from 0x5C to 0xD1 (92 + 117 = 209) without wrapping.
// No two are equal and none is 0xFF, so shifted data or an unwritten byte shows up in a
// comparison.
Bytes flash_image() {
  Bytes bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x5C + 3 * i);
  return bytes;
}

// Counts runs, not occurrences: an argument list that holds the item twice still adds one.
std::size_t runs_with(const std::vector<json>& argvs, const std::string& item) {
  return static_cast<std::size_t>(
      std::count_if(argvs.begin(), argvs.end(), [&](const json& argv) { return has_item(argv, item); }));
}

// Ten values from 100 on, two bytes each, little-endian: the first is 0x0064 and goes out as 64 00
// to EEPROM addresses 16 and 17.
json eeprom_profile() {
  return {{"schemaVersion", 1},       {"id", "serial-eeprom"},  {"chipId", kChip},       {"enabled", true},
          {"memory", "eeprom"},       {"startAddress", 16},     {"startValue", "100"},   {"increment", "1"},
          {"totalCount", "10"},       {"usedCount", "0"},       {"keepOnFailure", false}, {"revision", 1},
          {"encoding", {{"kind", "binary"}, {"widthBytes", 2}, {"byteOrder", "little"}}},
          {"picFlashMode", "retlw"},  {"updatedAt", 0}};
}

class ProgramCommand : public ::testing::Test {
 protected:
  // Runs before the test body, so the chip is in place when the simulator and the host start.
  ProgramCommand() { workspace_.seat(kChip); }

  /// The flash region of a HEX file, as the inspection hands it to the front end.
  json flash_regions(Headless& app) {
    // The image starts at address 0, so its index i is also flash address i in the later memory
    // checks.
    const std::string hex = testing_support::intel_hex_text(0, flash_image());
    const json request{{"sourceId", "src-1"}, {"chipId", kChip},        {"name", "app.hex"}, {"format", "HEX"},
                       {"modifiedAt", 1700000000000ULL}, {"assignment", "flash"}, {"data", base64_encode(hex)}};
    const json reply = app.wait_for(app.send("inspect_firmware", {{"request", request}})).reply;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"]["regions"];
  }

  // Building a request runs an inspection in the given host. Faults meant for the programming run
  // must therefore be set after this call.
  json program_request(Headless& app, const std::string& device_id) {
    return {{"deviceId", device_id}, {"chipId", kChip},          {"regions", flash_regions(app)},
            {"eraseBeforeWrite", true}, {"verifyAfterWrite", true}};
  }

  // Hands back the profile from the host's reply. Callers take the revision from it instead of
  // relying on the one sent.
  json saved_profile(Headless& app) {
    const json reply =
        app.wait_for(app.send("save_rolling_code_profile", {{"profile", eeprom_profile()}, {"resetCounter", false}})).reply;
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"];
  }

  /// The tool runs that talked to the programmer (the inspection converts with "dryrun").
  std::vector<json> device_runs() const {
    // The log's order is kept, so the first entry is the earliest device run and the last entry
    // the latest.
    std::vector<json> runs;
    for (const json& argv : workspace_.tool_argvs()) {
      if (!has_item(argv, "dryrun")) runs.push_back(argv);
    }
    return runs;
  }

  // Reads the file anew at each call; a copy taken before a later run does not follow it.
  json stored_state() const { return read_json_file(workspace_.path("data") / "rolling-code.json"); }

  // Replaces the whole "knobs" object and keeps the rest of the simulator state. Passing an empty
  // object therefore clears every fault set earlier.
  void set_knobs(const json& knobs) const {
    json s = read_json_file(workspace_.state());
    s["knobs"] = knobs;
    write_json_file(workspace_.state(), s);
  }

  // A fixture member, so it outlives the simulator and the host, which are locals of the test
  // body.
  Workspace workspace_;
};

TEST_F(ProgramCommand, HexIntoFlashIsProgrammedAndVerified) {
  DeviceSimulator device(workspace_);
  Headless app(workspace_);

  const auto outcome = app.call("program_target", program_request(app, device.device_id()));
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_EQ(outcome.reply["result"], json::object());

  const Bytes flash = workspace_.memory("flash");
  const Bytes image = flash_image();
  // Guards the iterator arithmetic below, which would run past the end of a shorter memory.
  ASSERT_GE(flash.size(), image.size());
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(image.size())), image);
  // Everything behind the 40 image bytes must read as erased, which catches stray writes as well
  // as a skipped erase.
  EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(image.size()), flash.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));

  ASSERT_GE(outcome.records.size(), 3U);
  EXPECT_EQ(outcome.records.front()["stage"], "erase");
  EXPECT_EQ(outcome.records.front()["message"], "准备擦除并写入目标器件");
  // The first record announces the erase under its own stage, so it is split off before the rest
  // is checked as one "write" sequence.
  const std::vector<json> run(outcome.records.begin() + 1, outcome.records.end());
  expect_progress_ending_in_done(run, "write", "烧录与校验完成");
  EXPECT_EQ(run.front()["message"], "正在按顺序写入并校验固件区域");
  for (const auto& record : outcome.records) EXPECT_EQ(record["cancellable"], false);

  const auto argvs = device_runs();
  // Erase, write and verification share a single tool run.
  ASSERT_EQ(argvs.size(), 1U);
  EXPECT_EQ(runs_with(argvs, "-V"), 0U);  // verified after the write
  // In avrdude -D turns off the automatic flash erase, so it must be absent when the request asks
  // for an erase.
  EXPECT_EQ(runs_with(argvs, "-D"), 0U);
  // Without a rolling code the store is not touched.
  EXPECT_FALSE(fs::exists(workspace_.path("data") / "rolling-code.json"));
  // The files made for the run must be gone once it has finished.
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(ProgramCommand, ReadOnlySecondInstanceCannotProgram) {
  DeviceSimulator device(workspace_);
  Headless editor(workspace_);
  // The reply is the read-only flag. Waiting for it before starting the second host makes sure
  // that the first one already has the editing right; otherwise either could win it.
  ASSERT_EQ(editor.wait_for(editor.send("task_edit_status", json::object())).reply["result"], false);
  Headless second(workspace_);
  ASSERT_EQ(second.wait_for(second.send("task_edit_status", json::object())).reply["result"], true);
  const json chip_before = workspace_.chip();

  // Building the request inspects firmware in the read-only host, so this also shows that
  // inspection still works there.
  const auto refused = second.call("program_target", program_request(second, device.device_id()));
  EXPECT_EQ(refused.reply["ok"], false);
  EXPECT_EQ(refused.reply["error"], kTaskReadOnlyMessage);
  // Not even the erase announcement is sent, so the refusal comes before any progress.
  EXPECT_TRUE(refused.records.empty());
  EXPECT_TRUE(device_runs().empty());
  EXPECT_EQ(workspace_.chip(), chip_before);

  // The refusal began and finished its operation: the editor programs at once.
  const auto programmed = editor.call("program_target", program_request(editor, device.device_id()));
  EXPECT_EQ(programmed.reply["ok"], true) << programmed.reply;
}

// One reset policy with the result of its run and the number of extra release runs expected.
struct HoldCase {
  const char* name;
  // Sent as spelled here; the tool must receive it in lower case.
  const char* reset_after;
  bool run_fails;
  std::size_t releases;
};

class ProgramHold : public ProgramCommand, public ::testing::WithParamInterface<HoldCase> {};

// A failed run under "hold" must be followed by exactly one further run that releases the target;
// after success, or under "release", there is none.
TEST_P(ProgramHold, FailedHeldRunReleasesTheTargetOnce) {
  const HoldCase& c = GetParam();
  DeviceSimulator device(workspace_);
  Headless app(workspace_);
  json request = program_request(app, device.device_id());
  // Set after the request was built, so the inspection's tool run is not affected by the fault.
  if (c.run_fails) set_knobs({{"writeFailure", "flash"}});
  request["power"] = {{"source", "programmer"}, {"targetVoltage", 5.0}, {"resetAfterProgramming", c.reset_after}};

  const auto outcome = app.call("program_target", request);
  EXPECT_EQ(outcome.reply["ok"], !c.run_fails) << outcome.reply;
  const auto argvs = device_runs();
  // The programming run plus the releases: HoldFailed expects 2 runs, HoldSucceeded expects 1.
  ASSERT_EQ(argvs.size(), 1 + c.releases);
  // Exactly one match also proves that the release run does not carry the reset policy again.
  // "HOLD" must arrive as "reset-after=hold".
  EXPECT_EQ(runs_with(argvs, "reset-after=" + text::ascii_lowercase(c.reset_after)), 1U);
  EXPECT_EQ(runs_with(argvs, "release-target"), c.releases);
  if (c.releases == 1) {
    const json release = argvs.back();
    // Keeps the fixed positions read below inside the list.
    ASSERT_GE(release.size(), 8U);
    EXPECT_EQ(release[2], "-c");
    EXPECT_EQ(release[3], "stk500icsp");
    EXPECT_EQ(release[release.size() - 2], "-x");
    EXPECT_EQ(release.back(), "release-target");
  }
}

// The capitals case shows that the policy is recognised whatever its case, not just passed on in
// lower case.
INSTANTIATE_TEST_SUITE_P(Policies, ProgramHold,
                         ::testing::Values(HoldCase{"HoldFailed", "hold", true, 1},
                                           HoldCase{"HoldInCapitalsFailed", "HOLD", true, 1},
                                           HoldCase{"HoldSucceeded", "hold", false, 0},
                                           HoldCase{"ReleaseFailed", "release", true, 0}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

TEST_F(ProgramCommand, RollingCodeInEepromIsWrittenCountedAndAdvanced) {
  DeviceSimulator device(workspace_);
  Headless app(workspace_);
  const json profile = saved_profile(app);
  json request = program_request(app, device.device_id());
  // The revision must match the stored profile, or the run is refused.
  request["rollingCode"] = {{"profileId", "serial-eeprom"}, {"revision", profile["revision"]}};

  const auto first = app.call("program_target", request);
  ASSERT_EQ(first.reply["ok"], true) << first.reply;
  const json allocation = first.reply["result"]["rollingCode"];
  EXPECT_EQ(allocation["profileId"], "serial-eeprom");
  EXPECT_EQ(allocation["value"], "100");
  EXPECT_EQ(allocation["memory"], "eeprom");
  EXPECT_EQ(allocation["storageHex"], "64 00");
  EXPECT_EQ(allocation["startAddress"], 16);

  Bytes eeprom = workspace_.memory("eeprom");
  EXPECT_EQ(eeprom[16], 0x64);
  EXPECT_EQ(eeprom[17], 0x00);
  const Bytes flash = workspace_.memory("flash");
  EXPECT_EQ(flash[0], flash_image()[0]);
  json state = stored_state();
  // A missing member and a null one both count as no pending value.
  EXPECT_TRUE(!state.contains("pending") || state["pending"].is_null()) << state;
  EXPECT_EQ(state["profiles"]["serial-eeprom"]["usedCount"], "1");

  // One run: flash first, then the rolling-code image of the EEPROM.
  const auto items = memory_items(device_runs().at(0));
  // Two items in one argument list: the value adds a memory operation to the run, not a second
  // run.
  ASSERT_EQ(items.size(), 2U);
  EXPECT_TRUE(items[0].starts_with("flash:w:"));
  EXPECT_TRUE(items[1].starts_with("eeprom:w:") && items[1].ends_with("/eeprom-rolling-code.hex:i")) << items[1];

  // The same request goes out again, old revision included, so counting a value must not make the
  // revision stale. The value is now 100 + 1 * 1 = 101, stored as 65 00.
  const auto second = app.call("program_target", request);
  ASSERT_EQ(second.reply["ok"], true) << second.reply;
  EXPECT_EQ(second.reply["result"]["rollingCode"]["value"], "101");
  eeprom = workspace_.memory("eeprom");
  EXPECT_EQ(eeprom[16], 0x65);
  EXPECT_EQ(stored_state()["profiles"]["serial-eeprom"]["usedCount"], "2");
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(ProgramCommand, UndeterminedRunLeavesTheValuePending) {
  DeviceSimulator device(workspace_);
  Headless app(workspace_);
  const json profile = saved_profile(app);
  json request = program_request(app, device.device_id());
  request["rollingCode"] = {{"profileId", "serial-eeprom"}, {"revision", profile["revision"]}};

  // Breaks the run off midway, when nobody can tell whether the value has reached the chip.
  set_knobs({{"timeoutAtPercent", 50}});
  const auto broken = app.call("program_target", request);
  ASSERT_EQ(broken.reply["ok"], false);
  EXPECT_NE(broken.reply["error"].get<std::string>().find("timeout communicating with programmer"), std::string::npos)
      << broken.reply;
  const json pending = stored_state()["pending"];
  ASSERT_TRUE(pending.is_object()) << stored_state();
  EXPECT_EQ(pending["value"], "100");
  EXPECT_EQ(pending["chipId"], kChip);
  EXPECT_GT(pending["startedAt"].get<std::uint64_t>(), 0U);
  // The value stays reserved without being counted: 100 is pending while the used count is still
  // 0.
  EXPECT_EQ(stored_state()["profiles"]["serial-eeprom"]["usedCount"], "0");

  // With the fault cleared, the next failure can only come from the pending value.
  set_knobs(json::object());
  const std::size_t runs = device_runs().size();
  const auto refused = app.call("program_target", request);
  EXPECT_EQ(refused.reply["error"], "存在结果未确认的滚码，请先处理后再烧录");
  // An unchanged run count shows that the refusal came before the programmer was contacted.
  EXPECT_EQ(device_runs().size(), runs);
}

TEST_F(ProgramCommand, OverwrittenFirmwareNeedsTheConfirmedToken) {
  DeviceSimulator device(workspace_);
  Headless app(workspace_);
  const json profile = saved_profile(app);
  json request = program_request(app, device.device_id());
  // An EEPROM image that already holds data where the value goes.
  const json eeprom_inspection = app.wait_for(app.send(
      "inspect_firmware",
      {{"request", {{"sourceId", "src-2"}, {"chipId", kChip}, {"name", "data.eep"}, {"format", "HEX"},
                    {"modifiedAt", 1700000000000ULL}, {"assignment", "eeprom"},
                    {"data", base64_encode(testing_support::intel_hex_text(0, Bytes(24, 0x11)))}}}})).reply;
  ASSERT_EQ(eeprom_inspection["ok"], true) << eeprom_inspection;
  // The 24 bytes of 0x11 cover addresses 0 to 23, so writing 64 00 at 16 would change two firmware
  // bytes.
  for (const auto& region : eeprom_inspection["result"]["regions"]) request["regions"].push_back(region);
  request["rollingCode"] = {{"profileId", "serial-eeprom"}, {"revision", profile["revision"]}};

  const auto unconfirmed = app.call("program_target", request);
  EXPECT_EQ(unconfirmed.reply["error"], "滚码地址将覆盖固件数据，需要确认后继续");
  EXPECT_TRUE(device_runs().empty());

  // The preview gets the same profile and regions as the request, since the token is bound to
  // both; a token made from other regions would not confirm this run.
  const json preview = app.wait_for(app.send("preview_rolling_code",
                                             {{"request", {{"profile", profile}, {"regions", request["regions"]},
                                                           {"count", 1}}}}))
                           .reply;
  ASSERT_EQ(preview["ok"], true) << preview;
  ASSERT_TRUE(preview["result"]["conflictToken"].is_string()) << preview;
  request["rollingCode"]["conflictToken"] = preview["result"]["conflictToken"];
  const auto confirmed = app.call("program_target", request);
  ASSERT_EQ(confirmed.reply["ok"], true) << confirmed.reply;
  const Bytes eeprom = workspace_.memory("eeprom");
  // Only addresses 16 and 17 may change; the neighbours at 15 and 18 keep the firmware's 0x11.
  EXPECT_EQ(eeprom[15], 0x11);  // the firmware around the value
  EXPECT_EQ(eeprom[16], 0x64);
  EXPECT_EQ(eeprom[17], 0x00);
  EXPECT_EQ(eeprom[18], 0x11);
}

TEST_F(ProgramCommand, MalformedReferenceBeginsNoOperation) {
  DeviceSimulator device(workspace_);
  Headless app(workspace_);
  json request = program_request(app, device.device_id());
  // The rest of the request is valid, so the error can only be about the missing profile id.
  request["rollingCode"] = {{"revision", 1}};
  const auto refused = app.call("program_target", request);
  EXPECT_EQ(refused.reply["error"],
            "invalid args `request` for command `program_target`: missing field `profileId`");
  EXPECT_TRUE(device_runs().empty());
}

}  // namespace
}  // namespace pelk
