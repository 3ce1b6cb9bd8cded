// The supply runner against small shell scripts as the tool: the output it collects, its
// time limit and cancel flag against a tool that never stops printing, and a reader that a
// grandchild keeps blocked after the tool itself has ended.

#include "power/voltage_command.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "power/scripted_tool.hpp"
#include "programmer/tool_errors.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::write_text;

class VoltageCommandTest : public testing::Test {
 protected:
  // Clears the shared directory, pid files included, so that recorded_pid cannot pick up the pid
  // from an earlier test.
  void SetUp() override { test::scripted_tool().reset(); }

  /// A script beside the runtime; "$d" is its directory.
  fs::path script(const std::string& name, const std::string& body) const {
    // Only the directory of the scripted tool is used. The tests hand the returned path to
    // run_voltage_command as its last argument, and that script runs in place of the usual tool.
    const fs::path path = dir() / name;
    write_text(path, "#!/bin/sh\nd=$(dirname \"$0\")\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  const fs::path& dir() const { return test::scripted_tool().path(); }

  // stoi stops at the line feed that echo adds, and throws if the text is empty, so the script
  // must have written its pid by the time this is called.
  pid_t recorded_pid(const std::string& name) const { return std::stoi(read_text(dir() / name)); }
};

// The pause in the script splits the output into two bursts, and the last line on standard output
// has no line feed. Neither may cost any text, and the carriage return of the progress line must
// be kept.
TEST_F(VoltageCommandTest, CollectsBothStreamsWithTheirLineEnds) {
  const auto tool = script("both.sh",
                           "printf 'Reading | 50%%\\rVtarget : 4.98 V\\n'\n"
                           "printf 'avrdude: warning one\\n' >&2\n"
                           "sleep 0.2\n"
                           "printf 'last line without end'\n"
                           "printf 'avrdude done.  Thank you.\\n' >&2\n");
  auto output = run_voltage_command({"-x", "target-vdd"}, "/dev/ttyACM1", nullptr, {}, tool);
  ASSERT_TRUE(output.ok()) << output.error();
  // The pieces are looked for one by one because the order in which text from the two streams is
  // merged is not fixed.
  for (const char* piece : {"Reading | 50%\r", "Vtarget : 4.98 V\n", "avrdude: warning one\n", "last line without end",
                            "avrdude done.  Thank you.\n"}) {
    EXPECT_NE(output->find(piece), std::string::npos) << piece << " in " << *output;
  }
  // Order is guaranteed only within a stream, so each comparison uses two pieces of the same one.
  EXPECT_LT(output->find("Vtarget"), output->find("last line")) << "each stream keeps its order";
  EXPECT_LT(output->find("warning one"), output->find("avrdude done"));
  // The length does not depend on how the streams were merged. Together with the pieces found
  // above, it shows that nothing was added or repeated.
  EXPECT_EQ(output->size(), std::string("Reading | 50%\rVtarget : 4.98 V\navrdude: warning one\nlast line without endavrdude done.  Thank you.\n").size());
}

// The script prints without a pause, so there is always more to read. A runner that looked at the
// clock only when the output went quiet would never return.
TEST_F(VoltageCommandTest, ChattyToolStillTimesOutAndIsReaped) {
  const auto tool = script("chatty.sh", "echo $$ > \"$d/chatty.pid\"\nwhile :; do echo 'Vtarget : 5.00 V'; done\n");
  VoltageCommandOptions options;
  options.time_limit = 300ms;
  auto output = run_voltage_command({}, "/dev/ttyACM1", nullptr, options, tool);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "电压控制响应超时（15 秒）");
  EXPECT_NE(::kill(recorded_pid("chatty.pid"), 0), 0) << "the tool still runs";
}

TEST_F(VoltageCommandTest, ChattyToolSeesTheCancelFlag) {
  const auto tool = script("chatty.sh", "echo $$ > \"$d/chatty.pid\"\nwhile :; do echo 'line'; done\n");
  // The flag is raised once the tool is printing.
  std::atomic<bool> cancel{false};
  // Polls up to 2000 times at 5 ms, about 10 s, for the pid file, then allows 50 ms for printing
  // to start. If the file never appears the flag is raised all the same, so the call under test
  // still ends.
  std::thread canceller([&] {
    for (int i = 0; i < 2000 && !fs::exists(dir() / "chatty.pid"); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    cancel.store(true);
  });
  auto output = run_voltage_command({}, "/dev/ttyACM1", &cancel, {}, tool);
  // Joined before any ASSERT: a failing one returns from the test, and destroying a thread that is
  // still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "电压采样已取消");
  EXPECT_NE(::kill(recorded_pid("chatty.pid"), 0), 0) << "the tool still runs";
}

TEST_F(VoltageCommandTest, StuckReaderDoesNotHoldTheAnswer) {
  // The grandchild inherits both pipes and keeps them open for a minute.
  const auto tool = script("stuck.sh",
                           "sleep 60 &\n"
                           "echo $! > \"$d/grandchild.pid\"\n"
                           "echo 'Vtarget : 4.98 V'\n"
                           "exit 0\n");
  // The script exits at once, but its background sleep holds the write ends of the pipes. End of
  // file would not arrive for 60 s, so the runner must answer from the tool's exit and the text
  // read so far.
  auto output = run_voltage_command({}, "/dev/ttyACM1", nullptr, {}, tool);
  const pid_t grandchild = recorded_pid("grandchild.pid");
  // The grandchild is probed before it is killed, and killed before the first ASSERT, so that a
  // failing check does not leave it running.
  const bool still_open = ::kill(grandchild, 0) == 0;
  ::kill(grandchild, SIGKILL);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(*output, "Vtarget : 4.98 V\n");
  EXPECT_TRUE(still_open) << "the answer came while the pipes were still held open";
}

TEST_F(VoltageCommandTest, StartAndExitFailures) {
  auto missing = run_voltage_command({}, "/dev/ttyACM1", nullptr, {}, dir() / "no-such-tool");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 matches only at the start, so this is a prefix test; the reason that
  // follows the prefix is left open.
  EXPECT_EQ(missing.error().rfind("无法启动 AVRDUDE：", 0), 0U) << missing.error();

  // The shell quoting ends the single-quoted text, adds an apostrophe in double quotes and starts
  // again, so the script prints "can't open device".
  const auto failing = script("fail.sh", "echo 'avrdude: ser_open(): can'\"'\"'t open device' >&2\nexit 1\n");
  auto failed = run_voltage_command({}, "/dev/ttyACM1", nullptr, {}, failing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), translate_tool_error("avrdude: ser_open(): can't open device\n", "/dev/ttyACM1"));
}

}  // namespace
}  // namespace pelk
