// verify_target and release_target through the real pelk-headless, with the tool simulator as
// the programming tool and the device simulator as the programmer on a pseudo-terminal. Both
// share one state file, so a verify compares the request with the simulated chip itself.

#include <optional>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "operations/config_baselines.hpp"
#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

/// One enabled firmware region as the front end sends it; the back end derives the rest.
json region(const std::string& id, const std::string& data, std::uint64_t start = 0) {
  // The id doubles as the kind. Sizes, checksum and end address are fillers, yet regions built
  // this way must pass a verify, so a check that compared them with the data would break the
  // passing cases.
  return {{"id", id},        {"kind", id},       {"sourceId", "test"}, {"sourceName", "test.hex"},
          {"size", 0},       {"validLength", 0}, {"crc32", ""},        {"startAddress", start},
          {"endAddress", 0}, {"data", data},     {"enabled", true},    {"dangerous", false}};
}

/// The chip's own contents of `id` as a region: a verify of it must pass.
json chip_region(const Workspace& workspace, const std::string& id) {
  // Takes the base64 text as it stands in the state file at the time of the call; a later change
  // to the chip's memory does not reach a region built before it.
  return region(id, workspace.chip()["memories"][id].get<std::string>());
}

// Both write flags are false but still present, because the request reader refuses a firmware
// request without them. The acceptance of a different chip is left out; a test that needs it adds
// the member to the returned object.
json verify_request(const std::string& device_id, const std::string& chip, const std::string& protocol,
                    json regions) {
  return {{"deviceId", device_id},     {"chipId", chip},
          {"protocol", protocol},      {"eraseBeforeWrite", false},
          {"verifyAfterWrite", false}, {"regions", std::move(regions)}};
}

/// The temporary directory of a run, from the file of its first "-U" item.
std::string run_directory(const json& argv) {
  // Throws when the run had no "-U" item, which ends the test instead of building a wrong path.
  const std::string item = memory_items(argv).at(0);
  // An item reads memory:operation:file:format. For "eeprom:v:/d/eeprom.hex:i" the inner find
  // gives 6 and the outer one 8, so the file part starts at 9 and is "/d/eeprom.hex:i". The next
  // line cuts the format at the last colon and leaves the folder "/d".
  const std::string file = item.substr(item.find(':', item.find(':') + 1) + 1);
  return fs::path(file.substr(0, file.rfind(':'))).parent_path().string();
}

/// Every record belongs to the verify: a baseline read first when `baseline_end` is given,
/// then the compare from 8 to 98, each stage rising, "done" last and only there not cancellable.
void expect_verify_progress(const std::vector<json>& records, std::optional<int> baseline_end) {
  // Three is the least that can hold a start, an end and "done". It also keeps the front() and
  // back() calls below off an empty list.
  ASSERT_GE(records.size(), 3U);
  std::string stage = baseline_end ? "verify-baseline" : "verify";
  // A baseline read starts at 1 and the compare at 8; the first record must show exactly that
  // number.
  int last = baseline_end ? 1 : 8;
  EXPECT_EQ(records.front()["stage"], stage);
  EXPECT_EQ(records.front()["progress"], last);
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    const json& record = records[i];
    EXPECT_EQ(record["operation"], "verify-target") << record;
    EXPECT_EQ(record["cancellable"], true) << record;
    // The stage may change once, from baseline to compare. The progress starts over at 8 even if
    // the baseline ended higher: for the PIC it goes from 20 back to 8, which the rising check
    // below would refuse without this reset. A return to the baseline stage fails the first check
    // here.
    if (record["stage"] != stage) {
      EXPECT_EQ(stage, "verify-baseline") << record;
      EXPECT_EQ(last, *baseline_end) << "the baseline read ends at its end progress";
      stage = "verify";
      last = 8;
      EXPECT_EQ(record["progress"], 8) << record;
    }
    EXPECT_EQ(record["stage"], stage) << record;
    EXPECT_GE(record["progress"].get<int>(), last) << record;
    last = record["progress"].get<int>();
    if (stage == "verify") {
      EXPECT_EQ(record["message"], "正在逐区域校验固件") << record;
    }
  }
  // The loop alone would accept a run that never left the baseline or stopped halfway, so the
  // stage and the last progress before "done" are checked once more.
  EXPECT_EQ(stage, "verify");
  EXPECT_EQ(last, 98);
  // The whole object is compared, so an additional member fails as well. The elapsed time is
  // copied from the record itself, since its value differs from run to run.
  EXPECT_EQ(records.back(), (json{{"operation", "verify-target"},
                                  {"stage", "done"},
                                  {"region", nullptr},
                                  {"progress", 100},
                                  {"message", "固件校验通过"},
                                  {"cancellable", false},
                                  {"elapsedMs", records.back()["elapsedMs"]}}));
}

// The base class creates the simulator and the headless process only in start(), so each test has
// to call that before verify(); until then both pointers are null.
class VerifyTarget : public SimulatedTargetTest {
 protected:
  CallOutcome verify(const std::string& chip, const std::string& protocol, json regions) {
    return app_->call("verify_target", verify_request(device_->device_id(), chip, protocol, std::move(regions)));
  }

  // Looks at the temporary folder and at every process id in the tool's log. The log grows over
  // the whole test, so this covers earlier runs as well as the last one.
  void expect_nothing_left_behind() const {
    EXPECT_TRUE(workspace_.temporary_entries().empty());
    workspace_.expect_tools_ended();
  }
};

TEST_F(VerifyTarget, MatchingAvrChipPassesAfterTheLockRead) {
  start("pelk6f346b");
  // The whole chip is kept and compared after the run, so a write to any of its memories would
  // show, not just one to the three regions.
  const json before = workspace_.chip();
  const auto outcome = verify("pelk6f346b", "ISP",
                              {chip_region(workspace_, "flash"), chip_region(workspace_, "eeprom"),
                               chip_region(workspace_, "lfuse")});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_TRUE(outcome.reply["result"].is_null());
  // The lock read takes the progress from 1 to 8, exactly where the compare begins.
  expect_verify_progress(outcome.records, 8);
  EXPECT_EQ(workspace_.chip(), before);

  // The lock byte read in no-write mode, then one compare run of the three regions.
  const auto argvs = workspace_.tool_argvs();
  ASSERT_EQ(argvs.size(), 2U);
  // The folder comes from the second run but is expected in the first one's item too, which shows
  // that both runs work in the same temporary folder.
  const std::string dir = run_directory(argvs[1]);
  EXPECT_TRUE(has_item(argvs[0], "-n"));
  EXPECT_EQ(memory_items(argvs[0]), (std::vector<std::string>{"lock:r:" + dir + "/lock-baseline.bin:r"}));
  // The items keep the order of the request. Flash and EEPROM are handed over as hex files with
  // format i, the fuse byte as a raw file with format r.
  EXPECT_EQ(memory_items(argvs[1]),
            (std::vector<std::string>{"flash:v:" + dir + "/flash.hex:i", "eeprom:v:" + dir + "/eeprom.hex:i",
                                      "lfuse:v:" + dir + "/lfuse.bin:r"}));
  // With -n the compare would run in the no-write mode of the lock read, -e would erase the chip,
  // and -F would let the tool go past a wrong signature.
  for (const char* flag : {"-n", "-e", "-F"}) EXPECT_FALSE(has_item(argvs[1], flag)) << flag;
  expect_nothing_left_behind();
}

TEST_F(VerifyTarget, MismatchEndsWithTheToolsErrorLines) {
  // Byte 16 of the flash is the 0x0010 in the error text below.
  start("pelk6f346b", {{"verifyMismatchAt", 16}, {"verifyMismatchMemory", "flash"}});
  // The EEPROM comes first and matches, so the tool's output holds a region that passed before the
  // one that fails.
  const auto outcome =
      verify("pelk6f346b", "ISP", {chip_region(workspace_, "eeprom"), chip_region(workspace_, "flash")});
  ASSERT_EQ(outcome.reply["ok"], false);

  const auto argvs = workspace_.tool_argvs();
  ASSERT_EQ(argvs.size(), 2U);
  const std::string dir = run_directory(argvs[1]);
  // The error is the tool's output with its lines joined by spaces, including those of the EEPROM
  // that passed. The file paths are part of it, which is why the folder is read from the run's
  // arguments first.
  EXPECT_EQ(outcome.reply["error"],
            "avrdude: AVR device initialized and ready to accept instructions "
            "avrdude: Device signature = 0x1e9516 (probably m328pb) "
            "avrdude: processing -U eeprom:v:" + dir + "/eeprom.hex:i "
            "avrdude: reading input file \"" + dir + "/eeprom.hex\" "
            "avrdude: verifying eeprom memory against " + dir + "/eeprom.hex: "
            "avrdude: 32 bytes of eeprom verified "
            "avrdude: processing -U flash:v:" + dir + "/flash.hex:i "
            "avrdude: reading input file \"" + dir + "/flash.hex\" "
            "avrdude: verifying flash memory against " + dir + "/flash.hex: "
            "avrdude: verification error, first mismatch at byte 0x0010 0x5b != 0xa4 "
            "avrdude: verification error; content mismatch");
  EXPECT_NE(outcome.records.back()["stage"], "done");
  expect_nothing_left_behind();
}

TEST_F(VerifyTarget, LockedAvrFlashIsRefusedAfterTheLockRead) {
  start("pelk6f346b");
  // Has to follow start(), which seats a fresh chip and would replace the byte. The value 0xFC has
  // its two lowest bits clear.
  workspace_.set_memory("lock", {0xFC});
  const auto outcome = verify("pelk6f346b", "ISP", {chip_region(workspace_, "flash")});
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], kLockBitsRefusal);
  // One run means that only the lock was read: the refusal comes before a compare starts, and no
  // record of the compare stage or "done" may appear.
  ASSERT_EQ(workspace_.tool_argvs().size(), 1U);
  EXPECT_TRUE(has_item(workspace_.tool_argvs()[0], "-n"));
  for (const auto& record : outcome.records) EXPECT_EQ(record["stage"], "verify-baseline") << record;
  expect_nothing_left_behind();
}

// The same lock byte that stops a flash verify doesn't matter here. Without flash in the request
// there is no baseline read, so the progress starts directly at 8 in the compare stage.
TEST_F(VerifyTarget, LockedAvrEepromIsComparedWithoutALockRead) {
  start("pelk6f346b");
  workspace_.set_memory("lock", {0xFC});
  const auto outcome = verify("pelk6f346b", "ISP", {chip_region(workspace_, "eeprom")});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  expect_verify_progress(outcome.records, std::nullopt);
  const auto argvs = workspace_.tool_argvs();
  ASSERT_EQ(argvs.size(), 1U);
  ASSERT_EQ(memory_items(argvs[0]).size(), 1U);
  // The first nine characters are "eeprom:v:", so the check leaves the path of the temporary file
  // out.
  EXPECT_EQ(memory_items(argvs[0])[0].substr(0, 9), "eeprom:v:");
}

TEST_F(VerifyTarget, PicConfigurationIsComparedAsOneAreaAfterOneRead) {
  start("pelk2f904");
  const auto outcome = verify("pelk2f904", "ICSP",
                              {chip_region(workspace_, "flash"), chip_region(workspace_, "config1"),
                               chip_region(workspace_, "config2")});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  // The configuration read ends at 20, not at 8 as the AVR lock read does, and the compare still
  // starts at 8.
  expect_verify_progress(outcome.records, 20);

  const auto argvs = workspace_.tool_argvs();
  ASSERT_EQ(argvs.size(), 2U);
  const std::string dir = run_directory(argvs[1]);
  EXPECT_EQ(memory_items(argvs[0]), (std::vector<std::string>{"config:r:" + dir + "/config-baseline.bin:r"}));
  EXPECT_TRUE(has_item(argvs[0], "-F"));  // reads of chip-id devices always carry it
  // The two configuration words of the request become one item for the whole area, after the
  // flash.
  EXPECT_EQ(memory_items(argvs[1]),
            (std::vector<std::string>{"flash:v:" + dir + "/flash.hex:i", "config:v:" + dir + "/config.hex:i"}));
  // The forced mode belongs to the read alone. The compare goes without it, so the tool still
  // refuses a chip with another id unless the user has accepted that.
  EXPECT_FALSE(has_item(argvs[1], "-F"));
  EXPECT_FALSE(has_item(argvs[1], "-n"));
  expect_nothing_left_behind();
}

TEST_F(VerifyTarget, PicConfigurationWordsTheRequestLeavesOutCompareEqual) {
  start("pelk2f904");
  // The low byte comes first, so this is the word 0x3FF4. It is set before the verify, so a
  // compare that filled config1 with an erased word would fail.
  workspace_.set_memory("config1", {0xF4, 0x3F});  // another oscillator than the erased word
  // config2 alone: config1 comes from the chip's own area and cannot differ.
  const auto outcome = verify("pelk2f904", "ICSP", {chip_region(workspace_, "config2")});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;

  // Only config2's implemented bits (BOR4V, WRT: 0x0700) count: bit 0 differs harmlessly, bit 8 not.
  Bytes config2 = workspace_.memory("config2");
  // Byte 0 holds bits 0 to 7 of the word, so this flips bit 0, which lies outside 0x0700. The
  // change stays in the request; the chip keeps its value.
  config2[0] ^= 0x01;
  EXPECT_EQ(verify("pelk2f904", "ICSP", {region("config2", base64_encode(config2))}).reply["ok"], true);
  // Bit 0 of byte 1 is bit 8 of the word, the lowest bit inside 0x0700. The earlier flip is still
  // there, but the line above has shown that it makes no difference.
  config2[1] ^= 0x01;
  const auto changed = verify("pelk2f904", "ICSP", {region("config2", base64_encode(config2))});
  EXPECT_EQ(changed.reply["ok"], false);
  // Searches for one phrase because the error carries the rest of the tool's output too, including
  // paths that change with each run.
  EXPECT_NE(changed.reply["error"].get<std::string>().find("verification error"), std::string::npos)
      << changed.reply;
}

TEST_F(VerifyTarget, CodeProtectedPicIsRefused) {
  start("pelk2f904");
  Bytes config1 = workspace_.memory("config1");
  // The complement is computed as an int, hence the cast back to a byte. Only bit 6 is cleared:
  // 0xFF would become 0xBF.
  config1[0] &= static_cast<std::uint8_t>(~0x40);  // CP on
  // Here the chip itself is changed. The request holds nothing but flash, so the protection can
  // only be noticed through a read of the configuration.
  workspace_.set_memory("config1", config1);
  const auto outcome = verify("pelk2f904", "ICSP", {chip_region(workspace_, "flash")});
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], kCodeProtectionRefusal);
  ASSERT_EQ(workspace_.tool_argvs().size(), 1U);
  EXPECT_TRUE(has_item(workspace_.tool_argvs()[0], "-n"));
  expect_nothing_left_behind();
}

TEST_F(VerifyTarget, AcceptedChipIdMismatchForcesTheCompare) {
  start("pelk2f904", {{"chipIdMismatch", true}});
  // The user id alone leads to no baseline read, so the single run in the log is the compare
  // itself.
  auto request = verify_request(device_->device_id(), "pelk2f904", "ICSP", {chip_region(workspace_, "userid")});
  request["allowIdentityMismatch"] = true;
  const auto outcome = app_->call("verify_target", request);
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  ASSERT_EQ(workspace_.tool_argvs().size(), 1U);
  EXPECT_TRUE(has_item(workspace_.tool_argvs()[0], "-F"));

  // Without the user's acceptance the tool refuses the other chip.
  request["allowIdentityMismatch"] = false;
  // The log still holds the accepted run, which is why the refused one is looked up at the end of
  // the list.
  const auto refused = app_->call("verify_target", request);
  EXPECT_EQ(refused.reply["ok"], false);
  EXPECT_FALSE(has_item(workspace_.tool_argvs().back(), "-F"));
}

TEST_F(VerifyTarget, RequestsRefusedBeforeAnyToolRun) {
  start("pelk6f346b");
  // A region that is switched off counts like no region at all: this request and the one with an
  // empty list get the same answer.
  json disabled = chip_region(workspace_, "flash");
  disabled["enabled"] = false;
  const std::string id = device_->device_id();
  // Each request differs from a valid one in a single point, so its message can be traced to that
  // point: the regions, the chip, the device or the data.
  const struct {
    json request;
    std::string error;
  } cases[] = {
      {verify_request(id, "pelk6f346b", "ISP", {disabled}), "没有启用任何固件区域"},
      {verify_request(id, "pelk6f346b", "ISP", json::array()), "没有启用任何固件区域"},
      {verify_request(id, "no-such-chip", "ISP", {chip_region(workspace_, "flash")}), "当前器件不支持真实设备操作"},
      {verify_request("gone", "pelk6f346b", "ISP", {chip_region(workspace_, "flash")}), "设备已断开或未找到"},
      {verify_request(id, "pelk6f346b", "ISP", {region("flash", "not base64!")}), "flash 固件数据不是有效 Base64"},
      {verify_request(id, "pelk6f346b", "ISP", {region("signature", "HpUW")}), "不支持操作区域 signature"},
  };
  for (const auto& c : cases) {
    const auto outcome = app_->call("verify_target", c.request);
    EXPECT_EQ(outcome.reply["ok"], false) << c.request;
    EXPECT_EQ(outcome.reply["error"], c.error) << c.request;
    // These refusals come before the first progress record, unlike the locked chip, which is
    // refused only after a read.
    EXPECT_TRUE(outcome.records.empty()) << c.request;
  }
  // A missing member fails while the arguments are read, so the reader's message comes with a
  // prefix that names the argument and the command.
  json missing = verify_request(id, "pelk6f346b", "ISP", json::array());
  missing.erase("regions");
  EXPECT_EQ(app_->call("verify_target", missing).reply["error"],
            "invalid args `request` for command `verify_target`: missing field `regions`");
  // Checked once for all the requests above. A log that was never written reads as an empty list,
  // so this also holds when no tool has created it.
  EXPECT_TRUE(workspace_.tool_pids().empty());
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

/// A cancel while one of the verify's runs hangs in the middle of its bar.
struct CancelCase {
  const char* name;
  // Decides which run hangs: lock stops the baseline read, flash the compare that follows it.
  const char* hanging_memory;
  // The stage in which the cancel is sent. It must belong to the run that hangs; with a stage that
  // never comes, no cancel would go out.
  const char* stage;
};

class VerifyCancel : public VerifyTarget, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(VerifyCancel, EndsWithCancelledAndLeavesNothingBehind) {
  start("pelk6f346b", {{"hangAtPercent", 50}, {"faultMemory", GetParam().hanging_memory}});
  // Started without waiting, because the cancel has to be sent while the run is still hanging; a
  // plain call would only return with the reply.
  const int call = app_->start("verify_target", verify_request(device_->device_id(), "pelk6f346b", "ISP",
                                                               {chip_region(workspace_, "flash")}));
  // Zero means "not sent yet". Call ids start at 1, so a real id never looks like it, and later
  // records of the same stage don't send a second cancel.
  int cancel = 0;
  const auto outcome = app_->wait_for(call, [&](const json& record) {
    if (cancel == 0 && record["stage"] == GetParam().stage) {
      EXPECT_EQ(record["cancellable"], true);
      // Only sends and doesn't wait here, since the outer wait is still reading the same output.
      cancel = app_->send("cancel_operation", json::object());
    }
  });
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "CANCELLED");
  EXPECT_NE(outcome.records.back()["stage"], "done");
  // The reply to the cancel may have arrived before that of the verify. In that case the outer
  // wait has stored it and this call returns it without reading on.
  EXPECT_EQ(app_->wait_for(cancel).reply["result"], true);
  expect_nothing_left_behind();

  // The operation is over: the next one begins at once.
  json s = read_json_file(workspace_.state());
  // Setting knobs through the workspace can only add or replace them, so the file is edited
  // directly to remove this one. Without that the fault would stay set for the verify below.
  s["knobs"].erase("hangAtPercent");
  write_json_file(workspace_.state(), s);
  EXPECT_EQ(verify("pelk6f346b", "ISP", {chip_region(workspace_, "lfuse")}).reply["ok"], true);
}

INSTANTIATE_TEST_SUITE_P(Runs, VerifyCancel,
                         ::testing::Values(CancelCase{"DuringTheLockRead", "lock", "verify-baseline"},
                                           CancelCase{"DuringTheCompare", "flash", "verify"}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// Borrows the helpers of the verify fixture; its tests are not run again under this name.
class ReleaseTarget : public VerifyTarget {
 protected:
  // The command takes its arguments directly, without the request object and progress channel that
  // call() would wrap around them.
  CallOutcome release(const json& args) { return app_->wait_for(app_->send("release_target", args)); }
};

TEST_F(ReleaseTarget, SendsTheExtendedCommandAndLetsTheTargetGo) {
  start("pelk2f904");
  // Supply and reset are switched on in the state file after start(), so that the release has
  // something to undo; otherwise the two checks at the end could pass without any effect.
  json s = read_json_file(workspace_.state());
  s["programmer"]["supplyOn"] = true;
  s["programmer"]["resetHeld"] = true;
  write_json_file(workspace_.state(), s);

  const auto outcome = release({{"deviceId", device_->device_id()}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_TRUE(outcome.reply["result"].is_null());

  const auto argvs = workspace_.tool_argvs();
  ASSERT_EQ(argvs.size(), 1U);
  const json nodes = read_json_file(workspace_.path("nodes.json"));
  // The full argument list is compared: there is no part and no "-U" item, so the run addresses
  // the programmer without asking for a chip memory. The configuration path is expected with its
  // links resolved, and the port is the one from the node file.
  EXPECT_EQ(argvs[0], (json{"-C", fs::canonical(build_dir + "/sim/runtime/avrdude.conf").string(), "-c",
                            "stk500icsp", "-P", nodes[0]["path"], "-x", "release-target"}));
  const json programmer = read_json_file(workspace_.state())["programmer"];
  EXPECT_EQ(programmer["supplyOn"], false);
  EXPECT_EQ(programmer["resetHeld"], false);
}

TEST_F(ReleaseTarget, FailuresAreTheLookupsOrTheToolsText) {
  start("pelk6f346b", {{"unsupportedParams", {"release-target"}}});
  EXPECT_EQ(release({{"deviceId", "gone"}}).reply["error"], "设备已断开或未找到");
  // An unknown device is refused by the lookup, before a tool starts. The next request finds the
  // device, so its error comes from a run that refuses the parameter.
  EXPECT_TRUE(workspace_.tool_pids().empty());

  EXPECT_EQ(release({{"deviceId", device_->device_id()}}).reply["error"],
            "当前内置 AVRDUDE 不支持电源策略或离线滚码参数，请先构建并同步 corvane_avrdude 运行时。");
  // Without the key the call fails on its arguments, and the text names deviceId itself because
  // there is no request object around it.
  EXPECT_EQ(release(json::object()).reply["error"],
            "invalid args `deviceId` for command `release_target`: command release_target missing required key deviceId");
}

}  // namespace
}  // namespace pelk
