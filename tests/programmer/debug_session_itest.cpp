// The debug console session against a fake tool script: its lines, its stop and its result.

#include "programmer/debug_session.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/recording_channel.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// The first argument selects what the script does: silent, print, hang, signal or complain. The
// remaining arguments belong to that mode.
const fs::path kFakeTool = fs::path(PELK_SOURCE_DIR) / "tests/fixtures/programmer/fake-tool";

// Flattens each recorded event to "stream: line", so tests can compare the console output as plain
// strings.
class LineChannel : public testing_support::RecordingChannel {
 public:
  std::vector<Json> events() { return records(); }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event["stream"].get<std::string>() + ": " + event["line"].get<std::string>());
    return out;
  }
};

// `args` must not be empty, because front() on an empty vector is undefined. Only the first
// argument goes into the display line.
AvrdudeDebugPreview preview_of(std::vector<std::string> args) {
  AvrdudeDebugPreview preview;
  preview.args = std::move(args);
  preview.command_line = "avrdude " + preview.args.front();
  return preview;
}

// Keeps the state of one run together. Tests set `watch` before the call, may raise `cancel` from
// another thread during it, and read `channel` afterwards.
struct Session {
  std::shared_ptr<LineChannel> channel = std::make_shared<LineChannel>();
  std::atomic<bool> cancel{false};
  DebugRunWatch watch;
  Result<AvrdudeDebugResult> operator()(std::vector<std::string> args) { return (*this)(preview_of(std::move(args))); }
  Result<AvrdudeDebugResult> operator()(const AvrdudeDebugPreview& preview) {
    return run_debug_program(kFakeTool, preview, cancel, channel, watch);
  }
};

TEST(DebugSession, SilentToolGivesExactlyThreeProcessLines) {
  Session session;
  auto result = session({"silent"});
  ASSERT_TRUE(result) << result.error();
  const auto lines = session.channel->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "process: 正在启动 AVRDUDE");
  // The process id differs from run to run, so only the text before it is compared.
  EXPECT_TRUE(lines[1].starts_with("process: AVRDUDE 进程已启动，PID ")) << lines[1];
  EXPECT_EQ(lines[2], "process: AVRDUDE 已退出，退出码 0");
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(result->command_line, "avrdude silent");
  // The elapsed time is taken from the result itself, which leaves the key names, their order and
  // the other values pinned.
  EXPECT_EQ(to_json(*result).dump(), "{\"commandLine\":\"avrdude silent\",\"exitCode\":0,\"elapsedMs\":" +
                                         std::to_string(result->elapsed_ms) + ",\"cancelled\":false}");
}

TEST(DebugSession, LinesAreTrimmedOfLineEndsOnlyAndBlankOnesAreDropped) {
  Session session;
  // The doubled backslashes reach the script as escape text, which it turns into line ends. Its
  // arguments are the stdout text, the exit code and the stderr text.
  auto result = session({"print", "  indented\\r\\n   \\r\\nsecond\\nlast without end", "1", "err line\\r\\n"});
  ASSERT_TRUE(result) << result.error();
  auto lines = session.channel->lines();
  // Three process lines, three from stdout and one from stderr. The stdout line holding only
  // blanks is dropped.
  ASSERT_EQ(lines.size(), 7u);
  // The two streams interleave by arrival; within each the order holds.
  const std::vector<std::string> tool_lines(lines.begin() + 2, lines.end() - 1);
  // The slice above leaves out the two starting lines and the exit line, so only the tool's own
  // output is sorted by stream here.
  std::vector<std::string> out_lines;
  for (const auto& line : tool_lines) {
    if (line.starts_with("stdout: ")) out_lines.push_back(line);
  }
  EXPECT_EQ(out_lines, (std::vector<std::string>{"stdout:   indented", "stdout: second", "stdout: last without end"}));
  EXPECT_NE(std::find(tool_lines.begin(), tool_lines.end(), "stderr: err line"), tool_lines.end());
  // A non-zero exit code is a normal result.
  EXPECT_EQ(lines.back(), "process: AVRDUDE 已退出，退出码 1");
  EXPECT_EQ(result->exit_code, 1);
  EXPECT_FALSE(result->cancelled);

  std::uint64_t previous = 0;
  for (const auto& event : session.channel->events()) {
    // Equal times are allowed, since several lines can arrive within one millisecond.
    EXPECT_GE(event["elapsedMs"].get<std::uint64_t>(), previous);
    previous = event["elapsedMs"].get<std::uint64_t>();
    EXPECT_EQ(event.size(), 3u);
  }
  EXPECT_GE(result->elapsed_ms, previous);
}

TEST(DebugSession, AStopEndsTheToolWithCodeOne) {
  const fs::path pid_file = fs::temp_directory_path() / ("pelk-debug-hang-" + std::to_string(::getpid()));
  // A file left by an earlier process with the same id would make the stopper act before the tool
  // is running.
  fs::remove(pid_file);
  Session session;
  // The session call blocks until the tool has ended, so the stop has to come from another thread.
  std::thread stopper([&] {
    // Waits at most about 1000 times 5 ms, or 5 seconds, and then cancels anyway so that a missing
    // file can't hang the test.
    for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    session.cancel.store(true);
  });
  auto result = session({"hang", pid_file.string()});
  // Joined before the first ASSERT, because a failed one returns at once and destroying a joinable
  // thread terminates the program.
  stopper.join();
  fs::remove(pid_file);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(result->exit_code, 1);
  const auto lines = session.channel->lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "process: AVRDUDE 已停止");
  // Searched for rather than indexed, so the test doesn't depend on where this line falls among
  // the tool's output.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "process: 正在停止 AVRDUDE"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "stdout: waiting"), lines.end());
}

TEST(DebugSession, ADeathBySignalIsReportedAsItsCode) {
  Session session;
  auto result = session({"signal"});
  ASSERT_TRUE(result);
  // Signal 11 gives 267, which is above the 0 to 255 range of ordinary exit codes and so can't be
  // mistaken for one.
  EXPECT_EQ(result->exit_code, 256 + 11);
  EXPECT_FALSE(result->cancelled);
}

TEST(DebugSession, AMissingToolFailsAfterTheFirstLine) {
  auto channel = std::make_shared<LineChannel>();
  std::atomic<bool> cancel{false};
  auto result = run_debug_program("/nonexistent/avrdude", preview_of({"-p"}), cancel, channel);
  ASSERT_FALSE(result);
  // A failed start is an error and not a result with an exit code, and neither a PID line nor an
  // exit line follows the first one.
  EXPECT_EQ(result.error(), "无法启动 AVRDUDE：No such file or directory (os error 2)");
  EXPECT_EQ(channel->lines(), std::vector<std::string>{"process: 正在启动 AVRDUDE"});
}

TEST(DebugSession, ARefusedRequestSendsNothing) {
  // Filled in directly, without the JSON reader, so the refusal comes from building the arguments.
  AvrdudeDebugRequest request;
  request.config_mode = "bundled";
  request.part = "atmega328pb";
  request.programmer = "stk500v2";
  request.port = "COM3";
  request.extra_args = {"-U"};
  auto channel = std::make_shared<LineChannel>();
  std::atomic<bool> cancel{false};
  auto result = run_avrdude_debug_session(request, cancel, channel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "参数 -U 已由结构化控件管理");
  // Not even the starting line is sent, so the arguments must be built before the session reports
  // anything.
  EXPECT_TRUE(channel->events().empty());
}

// The console's run under the device operations' guards: a programmer that goes away, a tool
// that only repeats its complaint. Each ends the session with the runner's text and leaves no
// tool process.
class DebugSessionEnds : public testing::Test {
 protected:
  // Cleaning up here also covers tests that an ASSERT ends early.
  ~DebugSessionEnds() override { fs::remove(pid_file); }
  // Waits for the process id that the fake tool leaves in `pid_file`. Tests use it to know that
  // the tool is running and later to check that the process is gone. The result 0 means no id was
  // obtained.
  pid_t grandchild() { return testing_support::wait_for_pid_file(pid_file); }

  const fs::path pid_file = fs::temp_directory_path() / ("pelk-debug-ends-" + std::to_string(::getpid()));
  Session session;
};

TEST_F(DebugSessionEnds, AProgrammerThatGoesAwayEndsTheSession) {
  // Atomic because the unplug thread writes it while the session is asking for it.
  std::atomic<bool> plugged{true};
  session.watch.presence = [&](std::string_view endpoint) -> std::optional<bool> {
    // The endpoint handed to the callback must be the value that follows -P in the arguments.
    EXPECT_EQ(endpoint, "/dev/ttyACM7");
    return plugged.load();
  };
  std::thread unplug([&] {
    // Unplugs only once the process id is known, so the loss happens in the middle of a run and
    // not before the start.
    if (grandchild() != 0) plugged.store(false);
  });
  auto preview = preview_of({"hang", pid_file.string(), "-P", "/dev/ttyACM7"});
  // Marks the run as a write, which goes with the error text saying the chip may be partly
  // written.
  preview.risk.writes = true;
  auto result = session(preview);
  unplug.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "烧录器在操作过程中断开连接，芯片可能只写入了一部分");
  const auto lines = session.channel->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "process: 烧录器已断开，AVRDUDE 已停止");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "stdout: waiting"), lines.end());
  // Reads the id again from the file, which stays in place until the fixture is destroyed.
  EXPECT_TRUE(testing_support::process_gone(grandchild()));
}

// One stalled run: the risk flags and additional arguments going in, and the error text expected
// back.
struct StallCase {
  const char* name;
  AvrdudeDebugRisk risk;
  std::vector<std::string> more_args;
  const char* text;
};

class DebugSessionStalls : public DebugSessionEnds, public testing::WithParamInterface<StallCase> {};

TEST_P(DebugSessionStalls, ARunWithoutProgressEndsWithTheStallText) {
  // The limit of 1000 ms is what appears as 1 second in the expected texts.
  session.watch.stall_limit = std::chrono::milliseconds(1000);
  // The tool keeps printing this same line. Output alone must not count as progress, or the stall
  // limit would not be reached.
  std::vector<std::string> args = {"complain", pid_file.string(), "avrdude stk500v2_ReceiveMessage() error: timeout\\n"};
  args.insert(args.end(), GetParam().more_args.begin(), GetParam().more_args.end());
  auto preview = preview_of(args);
  preview.risk = GetParam().risk;
  auto result = session(preview);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().text);
  const auto lines = session.channel->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "process: AVRDUDE 长时间无进展，已停止");
  // Three lines come from the session itself: starting, started with its PID, and stopped. The
  // rest must all be the complaint, so 10 lines in total would mean 7 complaints.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "stdout: avrdude stk500v2_ReceiveMessage() error: timeout"), 
            static_cast<std::ptrdiff_t>(lines.size() - 3))
      << "every line the tool printed reaches the console";
  EXPECT_TRUE(testing_support::process_gone(grandchild()));
}

// The two texts differ only in the last clause, which says whether the chip may have been changed.
constexpr const char* kStalledWrite = "烧录器 1 秒无响应，操作已停止，芯片可能只写入了一部分";
constexpr const char* kStalledRead = "烧录器 1 秒无响应，操作已停止，芯片未被写入";

// An erase gets the same text as a write. The terminal case has no risk flag set, so its -T
// argument alone must lead to the cautious text. The names become part of the test names, so they
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugSessionStalls,
    testing::Values(StallCase{"Read", {}, {}, kStalledRead},
                    StallCase{"Write", {true, false, false, false}, {}, kStalledWrite},
                    StallCase{"Erase", {false, true, false, false}, {}, kStalledWrite},
                    StallCase{"TerminalCommand", {}, {"-T", "write eeprom 0 1"}, kStalledWrite}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk
