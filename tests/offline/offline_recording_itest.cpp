// The offline commands through the real pelk-headless: the tool simulator as the vendor's tool
// (with its offline storage in the state file), the device simulator as the programmer on a
// pseudo-terminal. A task is recorded, read back, re-recorded and activated; failures are
// checked for what they leave behind and which tool runs they make.

#include <chrono>
#include <thread>

#include "common/base64.hpp"
#include "operations/sim_session.hpp"
#include "rolling/task_access.hpp"
#include "support/file_text.hpp"
#include "support/intel_hex_text.hpp"

namespace pelk {
namespace {

using namespace sim_session;

const std::string kChip = "pelk6f346b";
// The leading zeros are part of the id, so a detour through a number anywhere on the way would
// show.
const std::string kItemId = "000000000001";
const std::string kDescription = "测试任务 A1";

Bytes flash_image() {
  Bytes bytes(600);
  // The cast keeps the low eight bits: index 31 gives 250, and index 32 gives 257, stored as 1.
  // Since 7 is odd, the pattern passes through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x21 + 7 * i);
  bytes.back() = 0x42;
  return bytes;
}

// Values and counts are decimal text, as the commands take them. Ten values from 100 in steps of 2
// run from 100 to 118 and fit the two bytes.
json eeprom_rolling_code(std::uint32_t start_address) {
  return {{"schemaVersion", 1},   {"enabled", true},      {"memory", "eeprom"},
          {"startAddress", start_address}, {"startValue", "100"}, {"increment", "2"},
          {"totalCount", "10"},   {"keepOnFailure", false},
          {"encoding", {{"kind", "binary"}, {"widthBytes", 2}, {"byteOrder", "little"}}},
          {"picFlashMode", "retlw"}, {"revision", 1}, {"onlineProfileId", nullptr}};
}

// Counts tool runs, not occurrences: a run that holds the item twice still counts once.
std::size_t runs_with(const std::vector<json>& argvs, const std::string& item) {
  return static_cast<std::size_t>(
      std::count_if(argvs.begin(), argvs.end(), [&](const json& argv) { return has_item(argv, item); }));
}

class OfflineRecording : public SimulatedTargetTest {
 protected:
  // Starts the simulated target for the chip that the requests below name.
  void SetUp() override { start(kChip); }

  // The regions come from the host's own inspection of an Intel HEX text, so that their lengths
  // and checksums are those the host itself works out. This makes the host do work, which matters
  // to tests that make the tool hang or time out.
  json flash_regions() {
    const std::string hex = testing_support::intel_hex_text(0, flash_image());
    const json request{{"sourceId", "src-1"}, {"chipId", kChip},        {"name", "app.hex"}, {"format", "HEX"},
                       {"modifiedAt", 1700000000000ULL}, {"assignment", "flash"}, {"data", base64_encode(hex)}};
    const json reply = app_->wait_for(app_->send("inspect_firmware", {{"request", request}})).reply;
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"]["regions"];
  }

  // Each call inspects the firmware anew. Tests that set a hanging knob, or end the host,
  // therefore build the request first.
  json task_request(std::uint32_t rolling_address = 16) {
    return {{"deviceId", device_->device_id()}, {"chipId", kChip},
            {"itemId", kItemId},                {"itemDesc", kDescription},
            {"eraseBeforeWrite", true},         {"verifyAfterWrite", true},
            {"regions", flash_regions()},       {"offlineRollingCode", eeprom_rolling_code(rolling_address)}};
  }

  json call_device(const std::string& command, const json& args) {
    return app_->wait_for(app_->send(command, args)).reply;
  }

  // Runs marked dryrun are left out, so that the conversions done for the inspection do not count
  // as access to the programmer.
  std::vector<json> device_runs() const {
    std::vector<json> runs;
    for (const json& argv : workspace_.tool_argvs()) {
      if (!has_item(argv, "dryrun")) runs.push_back(argv);
    }
    return runs;
  }

  // Reads the simulator's state directly, not through the host. The result is null as long as
  // nothing has created the list, which is why several tests accept null as well as empty.
  json stored_packages() const {
    return read_json_file(workspace_.state())["programmer"]["offline"]["packages"];
  }
};

TEST_F(OfflineRecording, RecordedTaskIsListedActiveWithItsRollingStatus) {
  const json request = task_request();
  const auto outcome = app_->call("write_offline_task", request);
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json package = outcome.reply["result"];
  const json flash = request["regions"][0];

  EXPECT_EQ(package["index"], 0);
  EXPECT_EQ(package["active"], true);
  EXPECT_EQ(package["itemId"], kItemId);
  EXPECT_EQ(package["itemDesc"], kDescription);  // through GBK and back
  EXPECT_EQ(package["chipId"], kChip);
  EXPECT_EQ(package["arch"], 0);
  // Size and checksum must be those of the inspected region, which ties the stored package to the
  // image that was sent.
  EXPECT_EQ(package["size"], flash["validLength"]);
  EXPECT_EQ(package["crc32"], flash["crc32"]);
  const json status = package["rollingStatus"];
  // Nothing has been programmed from the task yet: both counts are 0, all 10 values remain and the
  // current value is still the start value.
  EXPECT_EQ(status["reservedCount"], 0);
  EXPECT_EQ(status["successCount"], 0);
  EXPECT_EQ(status["remainingCount"], 10);
  EXPECT_EQ(status["memory"], "eeprom");
  EXPECT_EQ(status["startAddress"], 16);
  EXPECT_EQ(status["byteCount"], 2);
  EXPECT_EQ(status["addressUnit"], "byte");
  EXPECT_EQ(status["currentValue"], "100");
  EXPECT_EQ(status["increment"], "2");
  EXPECT_EQ(status["configurationAvailable"], true);
  // The rolling configuration has to come back whole, including the revision and the null profile
  // id.
  EXPECT_EQ(status["configuration"], eeprom_rolling_code(16));

  // Progress of the recording run rises on the caller's channel.
  ASSERT_GE(outcome.records.size(), 2U);
  int last = 0;
  for (const json& record : outcome.records) {
    EXPECT_EQ(record["operation"], "offline-write");
    // Equal percentages in a row are allowed; going backwards is not.
    EXPECT_GE(record["progress"].get<int>(), last);
    last = record["progress"].get<int>();
  }
  EXPECT_GE(last, 90);

  // The recording run's shape: one run with the recording items, the chip left alone.
  const auto runs = device_runs();
  EXPECT_EQ(runs_with(runs, "workmode=2"), 1U);
  // A recording that succeeds is not followed by the run that restores online mode.
  EXPECT_EQ(runs_with(runs, "workmode=1"), 0U);
  // The description is 11 bytes in GB2312, four hanzi at two bytes and three ASCII characters. It
  // must be passed with exactly these bytes and no zero padding behind them.
  EXPECT_EQ(runs_with(runs, "itemdescgb2312=b2e2cad4c8cecef12041310000"), 0U);
  EXPECT_EQ(runs_with(runs, "itemdescgb2312=b2e2cad4c8cecef1204131"), 1U);
  EXPECT_TRUE(workspace_.temporary_entries().empty());

  const json listed = call_device("read_offline_packages", {{"deviceId", device_->device_id()}});
  ASSERT_EQ(listed["ok"], true) << listed;
  EXPECT_EQ(listed["result"]["status"]["used"], 1);
  EXPECT_EQ(listed["result"]["status"]["capacity"], 1);
  EXPECT_EQ(listed["result"]["status"]["activeIndex"], 0);
  EXPECT_EQ(listed["result"]["status"]["storage"]["totalBytes"], 65536);
  ASSERT_EQ(listed["result"]["packages"].size(), 1U);
  // The listing must give the same object as the write command did, so the two cannot drift apart
  // in what they report.
  EXPECT_EQ(listed["result"]["packages"][0], package);

  const json info = call_device("read_offline_device_info", {{"deviceId", device_->device_id()}});
  ASSERT_EQ(info["ok"], true) << info;
  EXPECT_EQ(info["result"]["device"]["state"], "connected");
  EXPECT_EQ(info["result"]["activePackage"], package);
  EXPECT_GT(info["result"]["readAt"].get<std::uint64_t>(), 0U);
}

TEST_F(OfflineRecording, MovedRollingAddressNeedsConfirmationAndKeepsTheCounts) {
  ASSERT_EQ(app_->call("write_offline_task", task_request()).reply["ok"], true);
  // The rest of the request matches the stored task; only the address moves, from 16 to 20.
  json moved = task_request(20);
  const auto refused = app_->call("write_offline_task", moved);
  ASSERT_EQ(refused.reply["ok"], false);
  // The code in front of the colon is compared and the message after it is left open.
  EXPECT_TRUE(refused.reply["error"].get<std::string>().starts_with("OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: "))
      << refused.reply;
  EXPECT_EQ(runs_with(device_runs(), "workmode=1"), 1U);  // the refused run is followed by the restore
  // A refusal must leave the stored package in place.
  EXPECT_EQ(stored_packages().size(), 1U);

  // The same request goes through once this flag is set. Index 0 and a list that still has one
  // entry show that the task was replaced and not added to.
  moved["confirmRollingAddressChange"] = true;
  const auto confirmed = app_->call("write_offline_task", moved);
  ASSERT_EQ(confirmed.reply["ok"], true) << confirmed.reply;
  EXPECT_EQ(confirmed.reply["result"]["index"], 0);
  EXPECT_EQ(confirmed.reply["result"]["rollingStatus"]["startAddress"], 20);
  EXPECT_EQ(stored_packages().size(), 1U);
}

TEST_F(OfflineRecording, UpdateConfirmationMustMatchTheStoredState) {
  const json first = app_->call("write_offline_task", task_request()).reply;
  ASSERT_EQ(first["ok"], true) << first;
  const json stored = call_device("read_offline_task_for_update",
                                  {{"deviceId", device_->device_id()}, {"itemId", "999999999999"}});
  ASSERT_EQ(stored["ok"], true) << stored;
  EXPECT_EQ(stored["result"]["itemId"], kItemId);  // a different id still gets the stored task
  const json status = stored["result"]["rollingStatus"];

  json request = task_request();
  // The update block states what the caller last saw in the device. Here the checksum is right but
  // three reserved values are claimed where the device has none, so this one field decides the
  // refusal.
  request["rollingUpdate"] = {{"policy", "keep-count"},
                              {"hadRolling", true},
                              {"expectedMetadataCrc", status["metadataCrc"]},
                              {"expectedReservedCount", 3},
                              {"expectedSuccessCount", 0}};
  const auto stale = app_->call("write_offline_task", request);
  EXPECT_EQ(stale.reply["ok"], false);
  EXPECT_EQ(stale.reply["error"], "设备中的滚码配置或计数已变化，请重新写入并查看最新差异后确认。");

  // Correcting the count to the stored one is all it takes for the same request to be accepted.
  request["rollingUpdate"]["expectedReservedCount"] = status["reservedCount"];
  const auto updated = app_->call("write_offline_task", request);
  EXPECT_EQ(updated.reply["ok"], true) << updated.reply;
  const auto runs = device_runs();
  // Searching from the back finds the latest recording. The first task left a run with the same
  // item, which has no update to look at.
  const auto recording = std::find_if(runs.rbegin(), runs.rend(), [](const json& a) { return has_item(a, "workmode=2"); });
  ASSERT_NE(recording, runs.rend());
  // The update has to be the last item of the run, given as the path of a file.
  EXPECT_TRUE((*recording)[recording->size() - 1].get<std::string>().starts_with("offline-update="));
  EXPECT_TRUE((*recording)[recording->size() - 1].get<std::string>().ends_with("/offline-update.bin"));
}

TEST_F(OfflineRecording, FailedRunRestoresOnlineModeOnce) {
  // The knob makes the recording itself fail, after the requests and the arguments were accepted.
  workspace_.merge_knobs({{"offlineRecordFailure", "pelk_offline_flash_failed"}});
  const auto failed = app_->call("write_offline_task", task_request());
  EXPECT_EQ(failed.reply["ok"], false);
  EXPECT_EQ(failed.reply["error"], "烧录器创建离线包时 Flash 写入或回读校验失败，任务未提交；请检查烧录器供电和存储器。");
  const auto runs = device_runs();
  EXPECT_EQ(runs_with(runs, "workmode=1"), 1U);
  // The restore is also the last run, so nothing touches the programmer after it is back in online
  // mode.
  EXPECT_TRUE(has_item(runs.back(), "workmode=1"));
  EXPECT_TRUE(stored_packages().empty());
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(OfflineRecording, BadRequestsFailBeforeTheRecordingRun) {
  struct Case {
    const char* key;
    json value;
    const char* error;
  };
  // Each row spoils one key of a good request: an id of eleven digits, a tab in the title, and 6.0
  // V, which is above the limit of 5.50 V.
  const Case cases[] = {
      {"itemId", "00000000001", "离线任务 itemId 必须是 12 位 ASCII 数字"},
      {"itemDesc", "tab\there", "离线任务标题包含 LCD GB2312 字库不支持的字符，请使用常用中文、英文或数字"},
      {"targetVoltage", 6.0, "离线目标电压必须在 1.80-5.50 V 范围内"},
  };
  for (const Case& c : cases) {
    json request = task_request();
    request[c.key] = c.value;
    const auto refused = app_->call("write_offline_task", request);
    EXPECT_EQ(refused.reply["error"], c.error) << c.key;
  }
  json no_erase = task_request();
  // The rule concerns a combination: rolling code in flash without an erase first. Address 0x7000
  // lies far beyond the 600-byte image, so the two do not overlap.
  no_erase["eraseBeforeWrite"] = false;
  no_erase["offlineRollingCode"]["memory"] = "flash";
  no_erase["offlineRollingCode"]["startAddress"] = 0x7000;
  EXPECT_EQ(app_->call("write_offline_task", no_erase).reply["error"], "离线 Flash 滚码必须启用写入前擦除");
  json bad_update = task_request();
  // hadRolling is given as the number 1 where a boolean is expected, so the request fails while it
  // is being read.
  bad_update["rollingUpdate"] = {{"policy", "preserve"}, {"hadRolling", 1}, {"expectedMetadataCrc", 0},
                                 {"expectedReservedCount", 0}, {"expectedSuccessCount", 0}};
  const auto unread = app_->call("write_offline_task", bad_update);
  EXPECT_EQ(unread.reply["ok"], false);
  EXPECT_NE(unread.reply["error"].get<std::string>().find("invalid type"), std::string::npos) << unread.reply;

  // No recording was started by any of the requests, so no restore may appear either.
  EXPECT_EQ(runs_with(device_runs(), "workmode=2"), 0U);
  EXPECT_EQ(runs_with(device_runs(), "workmode=1"), 0U);
  EXPECT_TRUE(stored_packages().is_null() || stored_packages().empty());
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(OfflineRecording, ReadOnlySecondHostRunsNoTool) {
  // The first host answers only once it is up and holds the edit lock.
  ASSERT_EQ(app_->wait_for(app_->send("task_edit_status", json::object())).reply["result"], false);
  Headless second(workspace_);
  ASSERT_EQ(second.wait_for(second.send("task_edit_status", json::object())).reply["result"], true);
  // task_request() goes through the first host, so the write is the part of the work that the
  // read-only host is asked to do.
  const auto refused = second.call("write_offline_task", task_request());
  EXPECT_EQ(refused.reply["ok"], false);
  EXPECT_EQ(refused.reply["error"], kTaskReadOnlyMessage);
  EXPECT_TRUE(device_runs().empty());
}

TEST_F(OfflineRecording, PackageCommandsCheckTheirArguments) {
  const std::string id = device_->device_id();
  EXPECT_EQ(call_device("read_offline_task_for_update", {{"deviceId", id}, {"itemId", "00000000000a"}})["error"],
            "离线任务 ID 无效");
  // A programmer without a task is not an error: the reply is ok with a null result.
  const json empty = call_device("read_offline_task_for_update", {{"deviceId", id}, {"itemId", kItemId}});
  EXPECT_EQ(empty["ok"], true);
  EXPECT_TRUE(empty["result"].is_null());
  const json none = call_device("read_offline_packages", {{"deviceId", id}});
  ASSERT_EQ(none["ok"], true) << none;
  EXPECT_EQ(none["result"]["status"]["used"], 0);
  EXPECT_TRUE(none["result"]["status"]["activeIndex"].is_null());
  EXPECT_TRUE(none["result"]["packages"].empty());
  // The call with the bad id made no run; had it reached the tool, this number would be higher.
  EXPECT_EQ(device_runs().size(), 4U);  // info and list twice; no rolling report without a package

  // The index is out of range too, yet the missing device is reported, so the device is looked up
  // first.
  EXPECT_EQ(call_device("set_active_offline_package", {{"deviceId", "gone"}, {"index", 65536}})["error"],
            "设备已断开或未找到");
  // 65536 is one more than a 16-bit index can hold, and is refused as invalid before any package
  // is looked for.
  EXPECT_EQ(call_device("set_active_offline_package", {{"deviceId", id}, {"index", 65536}})["error"], "离线包索引无效");
  // The firmware's refusal of a missing package reads as what it is.
  EXPECT_EQ(call_device("set_active_offline_package", {{"deviceId", id}, {"index", 3}})["error"],
            "烧录器中没有已保存的离线包");
  ASSERT_EQ(app_->call("write_offline_task", task_request()).reply["ok"], true);
  // With a package stored, the same kind of refusal has to name the missing index instead of
  // saying that there are no packages.
  EXPECT_EQ(call_device("set_active_offline_package", {{"deviceId", id}, {"index", 7}})["error"],
            "烧录器中没有索引为 7 的离线包");
  const json activated = call_device("set_active_offline_package", {{"deviceId", id}, {"index", 0}});
  EXPECT_EQ(activated["ok"], true) << activated;
  EXPECT_TRUE(activated["result"].is_null());
  EXPECT_EQ(runs_with(device_runs(), "offline=active:0"), 2U);  // the recording's activation and this one
}

TEST_F(OfflineRecording, CancelDuringTheRunRestoresOnlineMode) {
  const json request = task_request();  // the inspection's conversion must not hang
  // The tool stops at 50 percent of the flash, which keeps the recording running long enough for
  // the cancel to arrive.
  workspace_.merge_knobs({{"hangAtPercent", 50}, {"faultMemory", "flash"}});
  const int call = app_->start("write_offline_task", request);
  int cancel = 0;
  const auto outcome = app_->wait_for(call, [&](const json& record) {
    // Zero means that no cancel has been sent. The test on it keeps later records of the write
    // stage from sending another.
    if (cancel == 0 && record["stage"] == "write") {
      EXPECT_EQ(record["cancellable"], true);
      // Sent from inside the callback, while the call is still waiting. The reply to the cancel is
      // collected afterwards by its own number.
      cancel = app_->send("cancel_operation", json::object());
    }
  });
  // Had no record of the write stage come, the checks below would say nothing about cancelling.
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["error"], "CANCELLED");
  EXPECT_EQ(app_->wait_for(cancel).reply["result"], true);
  const auto runs = device_runs();
  // The cancel ends the recording but not the cleanup: the restore still runs, once and last.
  EXPECT_EQ(runs_with(runs, "workmode=1"), 1U);
  EXPECT_TRUE(has_item(runs.back(), "workmode=1"));
  EXPECT_TRUE(stored_packages().is_null() || stored_packages().empty());
  EXPECT_TRUE(workspace_.temporary_entries().empty());
  workspace_.expect_tools_ended();
}

// The package commands run the programmer's tool as device operations: a hung tool is stopped
// by a cancel request, which the command answers with the cancel text.
TEST_F(OfflineRecording, ACancelStopsAHungPackageCommand) {
  // The tool hangs without reporting progress, so there is no record to react to and the test has
  // to watch for new processes.
  workspace_.merge_knobs({{"hang", true}});
  const std::string id = device_->device_id();
  // All four commands go to the same host one after the other, so each cancel must also leave it
  // able to take the next command.
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"read_offline_packages", {{"deviceId", id}}},
           {"read_offline_device_info", {{"deviceId", id}}},
           {"read_offline_task_for_update", {{"deviceId", id}, {"itemId", kItemId}}},
           {"set_active_offline_package", {{"deviceId", id}, {"index", 0}}}}) {
    const std::size_t runs_before = workspace_.tool_pids().size();
    const int call = app_->send(command, args);
    // Waits up to 1000 * 10 ms = 10 seconds for the tool to start. A cancel sent earlier might end
    // the command before there is a hung tool to stop.
    for (int i = 0; i < 1000 && workspace_.tool_pids().size() == runs_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int cancel = app_->send("cancel_operation", json::object());
    EXPECT_EQ(app_->wait_for(call).reply["error"], "CANCELLED") << command;
    EXPECT_EQ(app_->wait_for(cancel).reply["result"], true) << command;
    workspace_.expect_tools_ended();
  }
}

// The host's broadcast output lines of one call, read straight from a pelk-headless of its own.
std::pair<json, std::vector<json>> call_collecting_output(const Workspace& workspace, const json& request) {
  // The environment points this host at the same state, device list and argument log as the
  // fixture's, so the fixture's helpers can check what it did.
  ChildProcess host(build_dir + "/pelk-headless", {"--data-dir", workspace.path("data").string()},
                    {{"PELK_TOOL_DIR", build_dir + "/sim/runtime"},
                     {"PELK_SIM_STATE", workspace.state().string()},
                     {"PELK_DEVICE_NODES", workspace.path("nodes.json").string()},
                     {"PELK_SIM_ARGV_LOG", workspace.path("argv.jsonl").string()},
                     {"XDG_RUNTIME_DIR", workspace.path("runtime-dir").string()},
                     {"TMPDIR", workspace.path("tmp").string()}});
  host.write_line(json{{"id", 1}, {"cmd", "write_offline_task"},
                       {"args", {{"request", request}, {"onEvent", "__CHANNEL__:1"}}}}.dump());
  std::vector<json> output;
  // Reads until the reply with id 1 arrives. Output lines that came after it would be missed, so a
  // line found here was written before the reply.
  while (auto line = host.read_line()) {
    const json message = json::parse(*line);
    // Lines without an event key get the empty default and are passed over.
    if (message.value("event", "") == "avrdude-output") output.push_back(message["payload"]);
    if (message.contains("id") && message["id"] == 1) return {message, output};
  }
  // If the host ends without replying, a failed reply is made up, so the caller fails in its
  // checks and still has the output.
  return {json{{"ok", false}, {"error", "pelk-headless ended"}}, output};
}

TEST_F(OfflineRecording, FailedRestoreKeepsTheRunsErrorAndIsLoggedOnce) {
  // Has to be built before the host is ended, because the inspection goes through it.
  const json request = task_request();
  app_.reset();  // this test's own host takes the edit lock
  // With the parameter unsupported, both the recording and the restore after it fail, as both need
  // it.
  workspace_.merge_knobs({{"unsupportedParams", {"workmode"}}});
  const auto [reply, output] = call_collecting_output(workspace_, request);
  EXPECT_EQ(reply["ok"], false);
  const std::string error = reply["error"].get<std::string>();
  // The caller is told why the recording failed; the failed restore must not replace or extend
  // that text.
  EXPECT_EQ(error.find("恢复在线模式失败"), std::string::npos) << error;
  // The restore is tried once and not repeated when it fails.
  EXPECT_EQ(runs_with(device_runs(), "workmode=1"), 1U);
  EXPECT_TRUE(stored_packages().is_null() || stored_packages().empty());

  // Matches the beginning and the end of the logged line and leaves the cause in the middle open.
  const auto restore = std::count_if(output.begin(), output.end(), [](const json& line) {
    return line["operation"] == "offline-write" && line["stream"] == "stderr" &&
           line["line"].get<std::string>().starts_with("离线录制未完成，恢复在线模式失败：") &&
           line["line"].get<std::string>().ends_with("；请重新连接烧录器。");
  });
  EXPECT_EQ(restore, 1);
}

TEST_F(OfflineRecording, ActivationThatDoesNotTakeFailsButKeepsTheTask) {
  const json request = task_request();
  // The programmer takes the activation request, but the package does not become active, so the
  // host has to notice this by itself.
  workspace_.merge_knobs({{"offlineActivationIgnored", true}});
  const auto outcome = app_->call("write_offline_task", request);
  EXPECT_EQ(outcome.reply["error"], "离线任务已写入，但设备未能激活该项目，请点击“读取任务”重试");
  // The failure comes after the task was stored, so unlike a failed recording it leaves the
  // package behind.
  EXPECT_EQ(stored_packages().size(), 1U);
  EXPECT_EQ(runs_with(device_runs(), "workmode=1"), 0U);  // the run itself succeeded
}

TEST_F(OfflineRecording, FullStorageRefusesANewTask) {
  const json request = task_request();
  json s = read_json_file(workspace_.state());
  json packages = json::array();
  for (int i = 0; i < 32; ++i) {
    // Eleven fixed digits and one from i % 10 keep every id at 12 digits; ids therefore repeat,
    // but none equals the id of the new task.
    packages.push_back({{"index", i}, {"arch", 0}, {"deviceIndex", 3}, {"device", "atmega328pb"}, {"packets", 1},
                        {"size", 10}, {"crc", 1}, {"itemId", "10000000000" + std::to_string(i % 10)},
                        {"descHex", "41"}, {"meta", nullptr}, {"reserved", 0}, {"success", 0}});
  }
  // The last package is the active one, so code that just takes the first would be caught by the
  // checks further down.
  s["programmer"]["offline"] = {{"totalBytes", 65536}, {"active", 31}, {"packages", packages}};
  write_json_file(workspace_.state(), s);

  const auto refused = app_->call("write_offline_task", request);
  EXPECT_EQ(refused.reply["error"], "烧录器离线存储空间不足，无法安全保存完整任务；当前已保存任务保持有效。");
  // The stored packages must be untouched by the refusal.
  EXPECT_EQ(stored_packages().size(), 32U);
  // The refusal comes after recording mode was entered, so the programmer has to be put back.
  EXPECT_EQ(runs_with(device_runs(), "workmode=1"), 1U);

  // The read commands present the active package of the 32.
  const json listed = call_device("read_offline_packages", {{"deviceId", device_->device_id()}});
  ASSERT_EQ(listed["ok"], true) << listed;
  EXPECT_EQ(listed["result"]["status"]["activeIndex"], 31);
  // The count follows what is presented, the one active package, and not the 32 entries in
  // storage.
  EXPECT_EQ(listed["result"]["status"]["used"], 1);
  ASSERT_EQ(listed["result"]["packages"].size(), 1U);
  EXPECT_EQ(listed["result"]["packages"][0]["index"], 31);
  EXPECT_EQ(listed["result"]["packages"][0]["active"], true);
  // The package was stored without metadata, and its checksum is then reported as 0.
  EXPECT_EQ(listed["result"]["packages"][0]["rollingStatus"]["metadataCrc"], 0);
}

// ---- the recording's range reserved in the online profile ----

const std::string kOnlineProfile = "task-online";

// A profile of 1000 values from 1001 in steps of 1, none used yet. With usedCount n the next value
// is 1001 + n, which the tests below rely on.
json online_profile() {
  return {{"schemaVersion", 1},       {"id", kOnlineProfile}, {"chipId", kChip},         {"enabled", true},
          {"memory", "eeprom"},       {"startAddress", 16},   {"startValue", "1001"},    {"increment", "1"},
          {"totalCount", "1000"},     {"usedCount", "0"},     {"keepOnFailure", false},  {"revision", 0},
          {"encoding", {{"kind", "binary"}, {"widthBytes", 2}, {"byteOrder", "little"}}},
          {"picFlashMode", "retlw"},  {"updatedAt", 0}};
}

// The recording's rolling code of 5 values from `start`, taken from the online profile.
json reserving_rolling_code(const std::string& start) {
  // Starting at 1004, the five values are 1004 to 1008. The profile id is what links the recording
  // to the online profile, so that these values are taken out of it.
  json rolling = eeprom_rolling_code(16);
  rolling["startValue"] = start;
  rolling["increment"] = "1";
  rolling["totalCount"] = "5";
  rolling["onlineProfileId"] = kOnlineProfile;
  return rolling;
}

class OfflineRangeReservation : public OfflineRecording {
 protected:
  fs::path state_file() const { return workspace_.path("data") / "rolling-code.json"; }
  // The raw text is compared, so a change in any part of the stored state shows, not just in the
  // counter.
  std::string state_text() const { return testing_support::read_text(state_file()); }

  // Takes the host as an argument because these tests end the fixture's host and run others beside
  // it.
  json regions_via(Headless& host) {
    const std::string hex = testing_support::intel_hex_text(0, flash_image());
    const json request{{"sourceId", "src-1"}, {"chipId", kChip},        {"name", "app.hex"}, {"format", "HEX"},
                       {"modifiedAt", 1700000000000ULL}, {"assignment", "flash"}, {"data", base64_encode(hex)}};
    const json reply = host.wait_for(host.send("inspect_firmware", {{"request", request}})).reply;
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"]["regions"];
  }

  // Gives the profile as this host currently sees it. Two hosts can differ here until the one that
  // is behind refreshes.
  json online_state(Headless& host) {
    const json reply = host.wait_for(host.send("load_rolling_code_state", json::object())).reply;
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"]["profiles"][kOnlineProfile];
  }

  void save_online_profile(Headless& host) {
    const json reply =
        host.wait_for(host.send("save_rolling_code_profile", {{"profile", online_profile()}, {"resetCounter", false}}))
            .reply;
    // A fatal failure in here leaves this helper and not the test that called it.
    ASSERT_EQ(reply["ok"], true) << reply;
  }

  // A programming request with the stored profile at `revision` (no page copy).
  json program_request(Headless& host, const json& revision) {
    // The revision is passed in and not read here, so a test can prepare a request, let another
    // host record, and send the request afterwards.
    return {{"deviceId", device_->device_id()},
            {"chipId", kChip},
            {"regions", regions_via(host)},
            {"eraseBeforeWrite", true},
            {"verifyAfterWrite", true},
            {"rollingCode", {{"profileId", kOnlineProfile}, {"revision", revision}}}};
  }

  // One chip programmed online with the stored profile as the host reads it; its value.
  std::string program_online(Headless& host) {
    // Reads the revision immediately before programming, so the request is never behind what this
    // host knows.
    const json reply = host.call("program_target", program_request(host, online_state(host)["revision"])).reply;
    EXPECT_EQ(reply["ok"], true) << reply;
    // Each step falls back to an empty default, so a failed run yields an empty value that does
    // not match, not an exception.
    return reply.value("result", json::object()).value("rollingCode", json::object()).value("value", "");
  }

  json reserving_request(Headless& host, const std::string& start) {
    return {{"deviceId", device_->device_id()}, {"chipId", kChip},
            {"itemId", kItemId},                {"itemDesc", kDescription},
            {"eraseBeforeWrite", true},         {"verifyAfterWrite", true},
            {"regions", regions_via(host)},     {"offlineRollingCode", reserving_rolling_code(start)}};
  }

  // Three chips programmed online: 1001-1003; the next online value is 1004.
  void program_three(Headless& host) {
    save_online_profile(host);
    // Each chip uses up one value, which leaves usedCount at 3.
    for (const char* expected : {"1001", "1002", "1003"}) EXPECT_EQ(program_online(host), expected);
  }
};

TEST_F(OfflineRangeReservation, OnlineProgrammingResumesAfterTheRecordedRange) {
  program_three(*app_);
  // Taken after the three chips, so that the comparison of revisions below covers the recording
  // alone.
  const json before = online_state(*app_);
  const auto recorded = app_->call("write_offline_task", reserving_request(*app_, "1004"));
  ASSERT_EQ(recorded.reply["ok"], true) << recorded.reply;
  EXPECT_EQ(recorded.reply["result"]["rollingStatus"]["currentValue"], "1004");

  const json after = online_state(*app_);
  // The whole range counts as used at once: 3 programmed online plus 5 recorded makes 8, although
  // no chip has yet received a recorded value.
  EXPECT_EQ(after["usedCount"], "8");
  // The reservation moves the counter without making a new revision of the profile.
  EXPECT_EQ(after["revision"], before["revision"]);
  ASSERT_TRUE(after["offlineReserved"].is_object()) << after;
  EXPECT_EQ(after["offlineReserved"]["itemId"], kItemId);
  EXPECT_EQ(after["offlineReserved"]["firstValue"], "1004");
  EXPECT_EQ(after["offlineReserved"]["lastValue"], "1008");
  EXPECT_GT(after["offlineReserved"]["reservedAt"].get<std::uint64_t>(), 0U);

  // 1001 + 8 = 1009, the first value after the recorded range.
  EXPECT_EQ(program_online(*app_), "1009");
  // A page that saves the profile again keeps the back end's record.
  json page_copy = online_state(*app_);
  // Plays a page that knows nothing of the reservation. Saving must bring the record back from the
  // store and not erase it.
  page_copy.erase("offlineReserved");
  const json saved =
      app_->wait_for(app_->send("save_rolling_code_profile", {{"profile", page_copy}, {"resetCounter", false}})).reply;
  ASSERT_EQ(saved["ok"], true) << saved;
  EXPECT_EQ(saved["result"]["offlineReserved"], after["offlineReserved"]);
  // The 8 from before and the chip programmed with 1009.
  EXPECT_EQ(saved["result"]["usedCount"], "9");
}

TEST_F(OfflineRangeReservation, FailedOrCancelledRecordingReservesNothing) {
  program_three(*app_);
  const std::string before = state_text();

  workspace_.merge_knobs({{"offlineRecordFailure", "pelk_offline_flash_failed"}});
  EXPECT_EQ(app_->call("write_offline_task", reserving_request(*app_, "1004")).reply["ok"], false);
  // The failed run must give the range back completely: the file is the same text as before it.
  EXPECT_EQ(state_text(), before);

  // The reservation is in the store while the recording runs, and gone after its cancel.
  const json request = reserving_request(*app_, "1004");  // the inspection's conversion must not hang
  // The null switches off the failure used above, and the tool now hangs in the middle of the
  // flash write.
  workspace_.merge_knobs({{"offlineRecordFailure", nullptr}, {"hangAtPercent", 50}, {"faultMemory", "flash"}});
  const int call = app_->start("write_offline_task", request);
  int cancel = 0;
  std::string during;
  const auto outcome = app_->wait_for(call, [&](const json& record) {
    if (cancel == 0 && record["stage"] == "write") {
      // The state has to be copied before the cancel is sent, because the cancel takes the
      // reservation back.
      during = state_text();
      cancel = app_->send("cancel_operation", json::object());
    }
  });
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["error"], "CANCELLED");
  // 3 + 5 = 8 is already stored while the tool is still running, so no other host can hand out
  // these values in the meantime.
  EXPECT_NE(during.find("\"usedCount\": \"8\""), std::string::npos) << during;
  EXPECT_EQ(state_text(), before);
  // Both knobs must be off again, or the programming run below would hang as well.
  workspace_.merge_knobs({{"hangAtPercent", nullptr}, {"faultMemory", nullptr}});
  // The first value of the range that was given back is used next, so no gap remains.
  EXPECT_EQ(program_online(*app_), "1004");
}

TEST_F(OfflineRangeReservation, PendingOnlineValueRefusesTheRecordingBeforeTheProgrammer) {
  program_three(*app_);
  // Built before the time-out is switched on, so that the fault meets the programming run and not
  // the inspection.
  const json request = program_request(*app_, online_state(*app_)["revision"]);
  workspace_.merge_knobs({{"timeoutAtPercent", 50}});
  // The run breaks off halfway, so it is unknown whether the chip took its value, and that value
  // stays pending.
  const json broken = app_->call("program_target", request).reply;
  ASSERT_EQ(broken["ok"], false) << broken;
  workspace_.merge_knobs({{"timeoutAtPercent", nullptr}});
  const json recording = reserving_request(*app_, "1004");
  const std::string before = state_text();
  // Counted after the request is built, so the comparison below covers the refused command alone.
  const std::size_t runs = device_runs().size();
  EXPECT_EQ(app_->call("write_offline_task", recording).reply["error"], "存在结果未确认的滚码，请先处理后再烧录");
  // The refusal has to come before anything is reserved.
  EXPECT_EQ(state_text(), before);
  EXPECT_EQ(device_runs().size(), runs);
}

TEST_F(OfflineRangeReservation, SecondHostsRecordingIsSeenByTheFirstHost) {
  program_three(*app_);
  // Ending the host frees the edit lock, which the next one to start then takes.
  app_.reset();  // the second host becomes the editor
  // Held by pointer so that it can be ended in the middle of the test.
  auto second = std::make_unique<Headless>(workspace_);
  ASSERT_EQ(second->wait_for(second->send("task_edit_status", json::object())).reply["result"], false);
  // The first host again, read-only while the second one records; it has read the state.
  Headless first(workspace_);
  ASSERT_EQ(first.wait_for(first.send("task_edit_status", json::object())).reply["result"], true);
  const json seen = online_state(first);
  EXPECT_EQ(seen["usedCount"], "3");
  // Carries the state as it was before the recording. It is kept back and sent once the other host
  // has moved the counter.
  const json stale_request = program_request(first, seen["revision"]);

  const auto recorded = second->call("write_offline_task", reserving_request(*second, "1004"));
  ASSERT_EQ(recorded.reply["ok"], true) << recorded.reply;
  second.reset();

  // Programming on what it read before the recording is refused until it refreshes; then the
  // value lies past the recorded range.
  EXPECT_EQ(first.call("program_target", stale_request).reply["error"], kTaskRefreshRequiredMessage);
  const json refreshed = first.wait_for(first.send("refresh_task_workspace", json::object())).reply;
  ASSERT_EQ(refreshed["ok"], true) << refreshed;
  EXPECT_EQ(online_state(first)["usedCount"], "8");
  // Again 1001 + 8; without the refresh this host would have gone on with 1004, which is already
  // recorded.
  EXPECT_EQ(program_online(first), "1009");
}

class PelkBOfflineRecording : public SimulatedTargetTest {
 protected:
  void SetUp() override { start("pelk2f904"); }
};

TEST_F(PelkBOfflineRecording, FlashRollingCodeUsesTheRuntimeProgrammingGroup) {
  // 64 bytes are 32 program words, low byte first: the bytes 02 30 at offset 2 form the word
  // 0x3002.
  Bytes words(64);
  for (std::size_t i = 0; i < words.size(); i += 2) {
    words[i] = static_cast<std::uint8_t>(i);
    words[i + 1] = 0x30;
  }
  const std::string hex = testing_support::intel_hex_text(0, words);
  const json inspect{{"sourceId", "src-1"}, {"chipId", "pelk2f904"}, {"name", "app.hex"}, {"format", "HEX"},
                     {"modifiedAt", 1700000000000ULL}, {"assignment", "flash"}, {"data", base64_encode(hex)}};
  const json regions = app_->wait_for(app_->send("inspect_firmware", {{"request", inspect}})).reply["result"]["regions"];
  ASSERT_TRUE(regions.is_array()) << regions;
  // Address 0x100 counts words. The image takes up words 0 to 0x1F, so the rolling code lies clear
  // of it.
  json rolling = eeprom_rolling_code(0x100);
  rolling["memory"] = "flash";
  rolling["encoding"] = {{"kind", "binary"}, {"widthBytes", 2}, {"byteOrder", "big"}};
  const json request{{"deviceId", device_->device_id()}, {"chipId", "pelk2f904"}, {"protocol", "ICSP"},
                     {"itemId", "000000000777"},        {"itemDesc", "PIC 任务"},  {"eraseBeforeWrite", true},
                     {"verifyAfterWrite", false},       {"regions", regions},     {"offlineRollingCode", rolling}};
  const auto outcome = app_->call("write_offline_task", request);
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  const json package = outcome.reply["result"];
  EXPECT_EQ(package["arch"], 1);
  EXPECT_EQ(package["itemDesc"], "PIC 任务");
  const json status = package["rollingStatus"];
  EXPECT_EQ(status["memory"], "flash");
  EXPECT_EQ(status["addressUnit"], "word");
  EXPECT_EQ(status["byteCount"], 2);
  // In retlw mode each value byte takes a program word of its own, so the 2 bytes of the value
  // occupy 2 words, which is 4 bytes of storage.
  EXPECT_EQ(status["storageByteCount"], 4);
  EXPECT_EQ(status["startAddress"], 0x100);
  EXPECT_EQ(status["configuration"]["picFlashMode"], "retlw");
}

}  // namespace
}  // namespace pelk
