// The guards every tool run on a programmer shares, through the real pelk-headless with the
// device simulator as the serial programmer on a pseudo-terminal: the port held by another
// instance, a programmer unplugged mid-run, and a programmer that stops answering while
// Debian's avrdude keeps retrying. The debug console runs under them like the device
// operations.

#include <signal.h>

#include <fstream>

#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

const std::string kChip = "pelk6f346b";  // atmega328pb
const std::string kRefusedByOther = "烧录器已被其他软件连接，请先断开另一软件中的设备。";

/// A debug-console request on `port` with one memory operation, for the part as the runtime's
/// definitions name it (the tool simulator's "atmega328pb", Debian's "m328pb").
json console_request(const std::string& port, const std::string& operation, const fs::path& file,
                     const std::string& part = "atmega328pb") {
  return {{"configMode", "bundled"},
          {"part", part},
          {"programmer", "stk500v2"},
          {"port", port},
          {"operations", {{{"type", "memory"}, {"memory", "flash"}, {"operation", operation}, {"value", file.string()},
                           {"format", "r"}}}}};
}

std::vector<std::string> lines_of(const std::vector<json>& records, const std::string& stream) {
  std::vector<std::string> lines;
  for (const auto& record : records) {
    if (record["stream"] == stream) lines.push_back(record["line"]);
  }
  return lines;
}

/// The tool's process id from the console's "AVRDUDE 进程已启动，PID n" line; 0 without one.
pid_t console_tool_pid(const std::vector<json>& records) {
  for (const auto& line : lines_of(records, "process")) {
    if (line.starts_with("AVRDUDE 进程已启动，PID ")) return static_cast<pid_t>(std::stol(line.substr(line.rfind(' ') + 1)));
  }
  return 0;
}

void write_pattern(const fs::path& file, std::size_t size) {
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + 3) & 0xFF));
}

class ProgrammerGuards : public ::testing::Test {
 protected:
  void SetUp() override { workspace_.seat(kChip); }

  void start_device() {
    device_ = std::make_unique<DeviceSimulator>(workspace_);
    ASSERT_FALSE(device_->device_id().empty());
    port_ = read_json_file(workspace_.path("nodes.json"))[0]["port"].get<std::string>();
  }


  json call(Headless& app, const std::string& command, const json& args) { return app.wait_for(app.send(command, args)).reply; }

  /// A flash read, or the programming of 1 KiB of flash, on the simulated programmer.
  json target_request(Headless& app, const std::string& command) {
    json request = {{"deviceId", device_->device_id()}, {"chipId", kChip}, {"protocol", "ISP"}};
    if (command == "read_target") {
      request["regions"] = {"flash"};
      return request;
    }
    const fs::path image = workspace_.path("image.bin");
    write_pattern(image, 1024);
    const json inspected = call(app, "inspect_firmware_path",
                                {{"path", image.string()}, {"sourceId", "src"}, {"chipId", kChip}, {"assignment", "flash"}});
    EXPECT_EQ(inspected["ok"], true) << inspected;
    request["regions"] = inspected["result"]["regions"];
    request["eraseBeforeWrite"] = true;
    request["verifyAfterWrite"] = true;
    return request;
  }

  Workspace workspace_;
  std::unique_ptr<DeviceSimulator> device_;
  std::string port_;
};

// Instance A holds the serial programmer; instance B's debug console neither reads nor writes
// it, and gets the port once A lets go.
TEST_F(ProgrammerGuards, TheDebugConsoleDoesNotDriveAProgrammerAnotherInstanceHolds) {
  start_device();
  Headless first(workspace_);
  Headless second(workspace_);
  const json connected = call(first, "connect_programmer", {{"deviceId", device_->device_id()}});
  ASSERT_EQ(connected["ok"], true) << connected;
  ASSERT_EQ(call(second, "connect_programmer", {{"deviceId", device_->device_id()}})["error"], kRefusedByOther);

  const fs::path image = workspace_.path("image.bin");
  write_pattern(image, 256);
  const fs::path read_back = workspace_.path("read.bin");
  const json before = workspace_.chip()["memories"]["flash"];
  for (const auto& request : {console_request(port_, "r", read_back), console_request(port_, "w", image)}) {
    SCOPED_TRACE(request["operations"][0]["operation"].get<std::string>());
    const auto run = second.call("run_avrdude_debug", request);
    EXPECT_EQ(run.reply["ok"], false) << run.reply;
    EXPECT_EQ(run.reply["error"], kRefusedByOther);
    EXPECT_EQ(console_tool_pid(run.records), 0) << "no tool was started";
  }
  EXPECT_FALSE(fs::exists(read_back));
  EXPECT_EQ(workspace_.chip()["memories"]["flash"], before);

  ASSERT_EQ(call(first, "disconnect_programmer", {{"deviceId", device_->device_id()}})["ok"], true);
  const auto free_run = second.call("run_avrdude_debug", console_request(port_, "r", read_back));
  ASSERT_EQ(free_run.reply["ok"], true) << free_run.reply;
  EXPECT_EQ(free_run.reply["result"]["exitCode"], 0);
  EXPECT_TRUE(fs::exists(read_back));
}

// The programmer unplugged while the console writes with Debian's avrdude: the session ends with
// the disconnect text and leaves no tool running.
TEST_F(ProgrammerGuards, AnUnplugDuringADebugConsoleWriteEndsTheRun) {
  if (!fs::exists(debian_avrdude)) GTEST_SKIP() << "avrdude is not installed";
  start_device();
  Headless app(workspace_, workspace_.stock_runtime());
  const fs::path image = workspace_.path("image.bin");
  write_pattern(image, 32 * 1024 - 256);
  const int id = app.start("run_avrdude_debug", console_request(port_, "w", image, "m328pb"));
  bool unplugged = false;
  const auto run = app.wait_for(id, [&](const json& record) {
    // Into the write: the tool's bar has started moving.
    if (unplugged || record["stream"] != "stderr") return;
    if (!record["line"].get<std::string>().starts_with("Writing |")) return;
    device_->unplug();
    unplugged = true;
  });
  ASSERT_TRUE(unplugged) << "the write ended before the unplug: " << run.reply;
  EXPECT_EQ(run.reply["ok"], false) << run.reply;
  EXPECT_EQ(run.reply["error"], "烧录器在操作过程中断开连接，芯片可能只写入了一部分");
  EXPECT_EQ(lines_of(run.records, "process").back(), "烧录器已断开，AVRDUDE 已停止");
  const pid_t tool = console_tool_pid(run.records);
  ASSERT_NE(tool, 0);
  EXPECT_TRUE(testing_support::process_gone(tool));
}

// A programmer that answers nothing while Debian's avrdude retries: its "avrdude error: timeout"
// line comes back every five seconds, more often than the stall limit, yet the run ends with the
// stall text instead of running until the tool gives up minutes later. The read says nothing was
// written, the programming run that the chip may be partly written.
struct SilentCase {
  const char* name;
  const char* command;
  const char* silent_command;  // the STK500v2 command that goes unanswered; "*" for all
  const char* error;
};

class SilentProgrammer : public ProgrammerGuards, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentProgrammer, EndsTheRunWithinTheStallLimit) {
  if (!fs::exists(debian_avrdude)) GTEST_SKIP() << "avrdude is not installed";
  const SilentCase& c = GetParam();
  start_device();
  Headless app(workspace_, workspace_.stock_runtime(), {"--tool-stall-limit-ms", "12000"});
  const json request = target_request(app, c.command);
  const std::string silent = c.silent_command;
  workspace_.merge_knobs({{"device", {{"silent", silent == "*" ? json(true) : json::array({silent})}}}});

  const auto run = app.call(c.command, request);
  EXPECT_EQ(run.reply["ok"], false) << run.reply;
  EXPECT_EQ(run.reply["error"], c.error);
  // The operation is over: the next one begins at once.
  workspace_.merge_knobs({{"device", json::object()}});
  const auto next = app.call("read_target", {{"deviceId", device_->device_id()}, {"chipId", kChip}, {"protocol", "ISP"},
                                             {"regions", {"signature"}}});
  EXPECT_EQ(next.reply["ok"], true) << next.reply;
}

constexpr const char* kStalledRead = "烧录器 12 秒无响应，操作已停止，芯片未被写入";
constexpr const char* kStalledWrite = "烧录器 12 秒无响应，操作已停止，芯片可能只写入了一部分";

INSTANTIATE_TEST_SUITE_P(Cases, SilentProgrammer,
                         ::testing::Values(SilentCase{"ReadNoAnswer", "read_target", "*", kStalledRead},
                                           SilentCase{"ReadPagesUnanswered", "read_target", "14", kStalledRead},
                                           SilentCase{"ProgramPagesUnanswered", "program_target", "13", kStalledWrite}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// The same with the tool simulator as the runtime: its time-out line every 100 ms for ten
// seconds before it gives up; the stall limit of two seconds ends the run first, and the tool
// is stopped.
struct RetryCase {
  const char* name;
  const char* command;
  const char* error;
};

class RetryingTool : public ProgrammerGuards, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryingTool, EndsTheRunWithinTheStallLimit) {
  const RetryCase& c = GetParam();
  start_device();
  Headless app(workspace_, build_dir + "/sim/runtime", {"--tool-stall-limit-ms", "2000"});
  const json request = target_request(app, c.command);
  workspace_.merge_knobs({{"retryTimeoutsAtPercent", 30}});
  const auto run = app.call(c.command, request);
  EXPECT_EQ(run.reply["ok"], false) << run.reply;
  EXPECT_EQ(run.reply["error"], c.error);
  workspace_.expect_tools_ended();
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryingTool,
                         ::testing::Values(RetryCase{"Read", "read_target", "烧录器 2 秒无响应，操作已停止，芯片未被写入"},
                                           RetryCase{"Program", "program_target",
                                                     "烧录器 2 秒无响应，操作已停止，芯片可能只写入了一部分"}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk
