// The runner against real child processes: a small fake tool script and the tool simulator.

#include "programmer/tool_runner.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/recording_channel.hpp"
#include "programmer/session.hpp"
#include "programmer/tool_process.hpp"
#include "support/child_process.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::process_gone;
using testing_support::wait_for_pid_file;

// Takes its behaviour from its first argument, such as silent, print, env or hang. The path is
// built from a compile-time macro, so the tests do not depend on the working directory.
const fs::path kFakeTool = fs::path(PELK_SOURCE_DIR) / "tests/fixtures/programmer/fake-tool";
// May be absent from a build; ToolSimRuns checks for it and skips, while the tests with the fake
// tool run regardless.
const fs::path kToolSim = fs::path(PELK_BUILD_DIR) / "sim/pelk-tool-sim";

// The progress records a run sends, parsed.
class RecordingSink : public testing_support::RecordingChannel {
 public:
  // Called after a run and also, through release_at, from a second thread during it, so records()
  // has to be usable while the runner is still sending. Every record is expected to carry a number
  // under "progress".
  std::vector<int> progress_values() {
    std::vector<int> values;
    for (const auto& record : records()) values.push_back(record["progress"].get<int>());
    return values;
  }
};

// The inputs of one run together with the sink that collects its records. Use a new object for
// each run: the sink keeps old records and cancel stays set, so a second run would start with what
// the first left behind.
struct ToolRun {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::atomic<bool> cancel{false};
  std::atomic<bool> cancellable{true};
  // Two regions with equal shares of the range 10 to 90, so 40 points each: flash covers 10 to 50
  // and eeprom 50 to 90. The values expected in the tests follow from this, for example 30 for
  // half of flash and 70 for half of eeprom.
  AvrdudeRunSpec spec{"full-read", "read", {"flash", "eeprom"}, "读取芯片", std::nullopt, std::nullopt, 10, 90};

  // Returns only when the run is over, so a test that has to act during the run does so from
  // another thread. The endpoint given here is the one that reappears in the generic failure
  // message and in the presence callback.
  AvrdudeRunResult operator()(const fs::path& program, const std::vector<std::string>& args) {
    return run_tool_program(program, args, "/dev/ttyACM7", cancel, cancellable, sink,
                            std::chrono::steady_clock::now(), spec);
  }
};

// Even without a single percentage, a successful run reports both ends of its range: the start
// with the first region and the end with the last one.
TEST(ToolRunner, SilentToolGivesEmptyOutputAndTheTwoEndRecords) {
  ToolRun run;
  auto result = run(kFakeTool, {"silent"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.output(), "");
  const auto records = run.sink->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["progress"], 10);
  EXPECT_EQ(records[0]["region"], "flash");
  EXPECT_EQ(records[0]["operation"], "full-read");
  EXPECT_EQ(records[0]["stage"], "read");
  EXPECT_EQ(records[0]["message"], "读取芯片");
  EXPECT_EQ(records[0]["cancellable"], true);
  EXPECT_EQ(records[1]["progress"], 90);
  EXPECT_EQ(records[1]["region"], "eeprom");
}

// Calls `release` once the sink has a record at `progress` or above (or after ten seconds,
// so that a broken run fails its assertions instead of hanging).
std::thread release_at(RecordingSink& sink, int progress, std::function<void()> release) {
  // The sink is captured by reference, so the caller must join the thread before the ToolRun that
  // owns the sink goes away. The callback is moved in because it has to outlive this call.
  return std::thread([&sink, progress, release = std::move(release)] {
    // 2000 rounds of 5 ms make up the ten seconds.
    for (int i = 0; i < 2000; ++i) {
      const auto values = sink.progress_values();
      // The last value is enough to look at, because the progress of a run does not go down.
      if (!values.empty() && values.back() >= progress) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    release();
  });
}

// The tool prints its text and then waits for the file, which is created once 70 has reached the
// sink, so in a good run four records arrive while the tool is still alive. Flash at 50 % gives 30
// and at 100 % gives 50, the eeprom line changes the region without a record, its 50 % gives 70,
// and the end of the run adds 90.
TEST(ToolRunner, PercentagesAndRegionMarkersDriveTheProgressWhileTheToolRuns) {
  // The process id keeps test processes that run side by side from sharing the file. A leftover
  // with the same name is removed first, since the tool would otherwise find it and not wait.
  const fs::path go = fs::temp_directory_path() / ("pelk-runner-go-" + std::to_string(::getpid()));
  fs::remove(go);
  ToolRun run;
  // The backslashes and percent signs are doubled because the tool expands the text itself, in the
  // manner of printf. The collected output further down shows the result: real line ends and
  // single percent signs.
  const char* output =
      "avrdude: processing -U flash:r:/tmp/op/flash.bin:r\\n"
      "Reading | ##### | 50%% 0.10s\\rReading | ########## | 100%% 0.20s\\n"
      "Reading eeprom memory ...\\n"
      "Reading | ##### | 50%% 0.10s\\r";
  auto releaser = release_at(*run.sink, 70, [&] { std::ofstream(go).put('x'); });
  auto result = run(kFakeTool, {"print-wait", output, go.string()});
  // Joined before the file is removed, as the thread could otherwise create it again afterwards.
  releaser.join();
  fs::remove(go);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(run.sink->progress_values(), (std::vector<int>{10, 30, 50, 70, 90}));
  const auto records = run.sink->records();
  ASSERT_EQ(records.size(), 5u);
  // This record is flash at 100 %. Reaching the end of a share does not change the region; only
  // the line that names eeprom does.
  EXPECT_EQ(records[2]["region"], "flash");
  EXPECT_EQ(records[3]["region"], "eeprom");
  // The collected output is every chunk as received, terminators included.
  EXPECT_EQ(result.output(),
            "avrdude: processing -U flash:r:/tmp/op/flash.bin:r\nReading | ##### | 50% 0.10s\rReading | "
            "########## | 100% 0.20s\nReading eeprom memory ...\nReading | ##### | 50% 0.10s\r");
}

// Output is cut after a CR and after an LF alike, so each pair arrives as two chunks, and both
// must be appended for the text to come back whole.
TEST(ToolRunner, CrLfPairsStayInTheCollectedOutput) {
  ToolRun run;
  auto result = run(kFakeTool, {"print", "line one\\r\\nline two\\r\\n"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result.output(), "line one\r\nline two\r\n");
}

// The kinds seen in the rows: NotStarted when the port could not be opened, Interrupted when the
// run was cut off by a time-out or a signal, and Failed when the tool ended with an error of its
// own.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  AvrdudeRunErrorKind kind;
  const char* message;
};

class ToolRunnerFailures : public testing::TestWithParam<FailureCase> {};

// Kind and message have to be checked separately, since one does not determine the other:
// NothingSaid and KilledBySignal give the same generic text, but the first is Failed and the
// second Interrupted.
TEST_P(ToolRunnerFailures, ClassifyAndTranslate) {
  ToolRun run;
  auto result = run(kFakeTool, GetParam().args);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, GetParam().kind);
  EXPECT_EQ(result.error().message, GetParam().message);
  // A failed run sends no final record.
  EXPECT_EQ(run.sink->progress_values(), std::vector<int>{10});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRunnerFailures,
    testing::Values(
        FailureCase{"PortNotOpened", {"print", "", "1", "avrdude: ser_open(): unable to open port /dev/ttyACM7\\n"},
                    AvrdudeRunErrorKind::NotStarted, "avrdude: ser_open(): unable to open port /dev/ttyACM7"},
        FailureCase{"PortNotOpenedAvrdude7",
                    {"print", "", "1", "avrdude ser_open() OS error: cannot open port /dev/ttyACM7: No such file\\n"},
                    AvrdudeRunErrorKind::NotStarted, "avrdude ser_open() OS error: cannot open port /dev/ttyACM7: No such file"},
        FailureCase{"Timeout", {"print", "", "1", "avrdude: stk500v2_recv(): timeout communicating with programmer\\n"},
                    AvrdudeRunErrorKind::Interrupted, "avrdude: stk500v2_recv(): timeout communicating with programmer"},
        FailureCase{"PlainFailure", {"print", "Error: verification mismatch\\r\\n", "1"}, AvrdudeRunErrorKind::Failed,
                    "Error: verification mismatch"},
        FailureCase{"NothingSaid", {"print", "", "2"}, AvrdudeRunErrorKind::Failed, "AVRDUDE 操作失败（端点 /dev/ttyACM7）"},
        FailureCase{"TranslatedCode", {"print", "", "1", "avrdude: ZORVIK_OFFLINE_STORAGE_FULL\\n"},
                    AvrdudeRunErrorKind::Failed, "烧录器离线存储空间不足，无法安全保存完整任务；当前已保存任务保持有效。"},
        // A signal the runner did not send: an abnormal end whose effect is unknown.
        FailureCase{"KilledBySignal", {"signal"}, AvrdudeRunErrorKind::Interrupted, "AVRDUDE 操作失败（端点 /dev/ttyACM7）"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The start fails before the first record is sent, so unlike the other failures this one leaves
// the sink empty, without even the 10.
TEST(ToolRunner, AMissingToolIsNotStarted) {
  ToolRun run;
  auto result = run("/nonexistent/runtime/avrdude", {"-p", "m328pb"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::NotStarted);
  // The part after the colon is the system's text for error 2, ENOENT, followed by the number in a
  // fixed form.
  EXPECT_EQ(result.error().message, "无法启动 AVRDUDE：No such file or directory (os error 2)");
  EXPECT_TRUE(run.sink->records().empty());
}

TEST(ToolRunner, ChildGetsNullInputAndTheSessionOwnerVariable) {
  ToolRun run;
  auto inherited = run(kFakeTool, {"env"});
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited.output(), "owner=unset\nstdin closed\n");

  // The flag outlives this test, so it is set back directly after the run and before the ASSERT,
  // which could leave the function early. Left at true, it would give the variable to the tools of
  // later tests.
  winusb_session_owner().store(true);
  ToolRun owned;
  auto result = owned(kFakeTool, {"env"});
  winusb_session_owner().store(false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.output(), "owner=1\nstdin closed\n");
}

// In hang mode the tool starts a child, whose pid lands in the file, and then stays. Cancel is set
// only once that pid can be read, so there is a grandchild to end, and the last check shows that
// stopping the run reached beyond the direct child.
TEST(ToolRunner, CancelEndsTheToolAndEverythingItStarted) {
  const fs::path pid_file = fs::temp_directory_path() / ("pelk-runner-hang-" + std::to_string(::getpid()));
  fs::remove(pid_file);
  ToolRun run;
  std::thread canceller([&] {
    if (wait_for_pid_file(pid_file) != 0) run.cancel.store(true);
  });
  auto result = run(kFakeTool, {"hang", pid_file.string()});
  canceller.join();
  // Has to be read before the file is removed. A result of 0 means that no pid was found, which
  // the ASSERT below rules out before the pid is used.
  const pid_t grandchild = wait_for_pid_file(pid_file);
  fs::remove(pid_file);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::Interrupted);
  EXPECT_EQ(result.error().message, "CANCELLED");
  EXPECT_EQ(run.sink->progress_values(), std::vector<int>{10});  // no final record
  ASSERT_NE(grandchild, 0);
  EXPECT_TRUE(process_gone(grandchild));
}

// The world around a run: a programmer that goes away, a tool that falls silent, the
// application ending. Each ends the tool and everything it started.
class ToolRunnerEnds : public testing::Test {
 protected:
  // Runs after a failed assertion too, so the next test in this process, which uses the same file
  // name, does not read an old pid.
  ~ToolRunnerEnds() override { fs::remove(pid_file); }
  // The tool's own child, once the tool has started it.
  pid_t grandchild() { return wait_for_pid_file(pid_file); }

  const fs::path pid_file = fs::temp_directory_path() / ("pelk-runner-ends-" + std::to_string(::getpid()));
  ToolRun run;
};

// The callback reports the programmer as present until the tool has started its child, and as gone
// from then on. One look that finds it and two that miss it make the minimum of three.
TEST_F(ToolRunnerEnds, AProgrammerThatGoesAwayEndsTheRun) {
  std::atomic<bool> plugged{true};
  // A plain int, so it must be read only after the run has returned.
  int looks = 0;
  run.spec.presence = [&](std::string_view endpoint) -> std::optional<bool> {
    EXPECT_EQ(endpoint, "/dev/ttyACM7");
    ++looks;
    return plugged.load();
  };
  std::thread unplug([&] {
    if (grandchild() != 0) plugged.store(false);
  });
  auto result = run(kFakeTool, {"hang", pid_file.string()});
  unplug.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::Interrupted);
  EXPECT_EQ(result.error().message, kProgrammerGoneDuringRun);
  EXPECT_GE(looks, 3) << "the first look, then two that miss it";
  EXPECT_TRUE(process_gone(grandchild()));
}

TEST_F(ToolRunnerEnds, AnEndpointThatWasNeverThereIsNotWatched) {
  // The tool reports a missing port itself; the watch must not turn that into an unplug.
  int looks = 0;
  run.spec.presence = [&looks](std::string_view) -> std::optional<bool> {
    ++looks;
    return false;
  };
  const fs::path go = pid_file.string() + ".go";
  std::thread release([&go] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // several look periods
    // Opening the stream creates an empty file, and its existence is all the tool waits for.
    std::ofstream{go};
  });
  auto result = run(kFakeTool, {"print-wait", "avrdude: done\n", go.string()});
  release.join();
  fs::remove(go);
  EXPECT_TRUE(result) << result.error().message;
  // The tool stays up for at least 700 ms, long enough for several looks, so a count of 1 means
  // that the watch ended with the first answer of false.
  EXPECT_EQ(looks, 1);
}

TEST_F(ToolRunnerEnds, AToolSilentForTheStallLimitIsStopped) {
  run.spec.stall_limit = std::chrono::milliseconds(400);
  auto result = run(kFakeTool, {"hang", pid_file.string()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::Interrupted);
  // The form with one argument gives the text for a run that may write, which fits because
  // spec.writes is left at its default of true.
  EXPECT_EQ(result.error().message, tool_stalled_message(std::chrono::milliseconds(400)));
  EXPECT_TRUE(process_gone(grandchild()));
}

// A programmer that stops answering while the tool keeps saying so: the same time-out again and
// again is no progress.
TEST_F(ToolRunnerEnds, AToolThatOnlyRepeatsATimeoutIsStopped) {
  run.spec.stall_limit = std::chrono::milliseconds(400);
  // Output alone does not keep a run alive: the tool goes on printing, yet the run ends with the
  // same error as a silent one.
  auto result =
      run(kFakeTool, {"complain", pid_file.string(), "avrdude stk500v2_paged_load() error: timeout at 0x%04x\\n"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::Interrupted);
  EXPECT_EQ(result.error().message, tool_stalled_message(std::chrono::milliseconds(400)));
  EXPECT_TRUE(process_gone(grandchild()));
}

// Only a run that writes says the chip may be partly written; a read, verify or identification
// says it was not written.
struct EndTextCase {
  const char* name;
  bool writes;
  const char* gone;
  const char* stalled;
};

// Takes its parameter through WithParamInterface because ToolRunnerEnds already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class ToolRunnerEndTexts : public ToolRunnerEnds, public testing::WithParamInterface<EndTextCase> {};

TEST_P(ToolRunnerEndTexts, SayWhetherTheChipWasWritten) {
  run.spec.writes = GetParam().writes;
  // One full second, so that the expected text can name "1 秒"; the 400 ms of the other tests would
  // not come to a whole second.
  run.spec.stall_limit = std::chrono::milliseconds(1000);
  auto stalled = run(kFakeTool, {"hang", pid_file.string()});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, GetParam().stalled);
  // The first run left its pid here. Without the removal the unplug thread would find that old pid
  // at once and report the programmer gone before the second tool had started its child.
  fs::remove(pid_file);

  // A new object, since run carries the short stall limit and its own records. This one keeps the
  // default of 60 seconds, so the unplug ends it well before a stall could.
  ToolRun unplugged;
  unplugged.spec.writes = GetParam().writes;
  std::atomic<bool> plugged{true};
  unplugged.spec.presence = [&](std::string_view) -> std::optional<bool> { return plugged.load(); };
  std::thread unplug([&] {
    if (grandchild() != 0) plugged.store(false);
  });
  auto gone = unplugged(kFakeTool, {"hang", pid_file.string()});
  unplug.join();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, GetParam().gone);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRunnerEndTexts,
    testing::Values(EndTextCase{"Write", true, "烧录器在操作过程中断开连接，芯片可能只写入了一部分",
                                "烧录器 1 秒无响应，操作已停止，芯片可能只写入了一部分"},
                    EndTextCase{"Read", false, "烧录器在操作过程中断开连接，芯片未被写入",
                                "烧录器 1 秒无响应，操作已停止，芯片未被写入"}),
    [](const testing::TestParamInfo<EndTextCase>& info) { return std::string(info.param.name); });

// Neither cancel nor the presence callback is used. The tool is ended from outside the run, which
// sees only a death by signal and reports it as it does for KilledBySignal.
TEST_F(ToolRunnerEnds, StoppingEveryToolProcessEndsARunningTool) {
  std::thread application_exit([&] {
    if (grandchild() != 0) stop_every_tool_process();
  });
  auto result = run(kFakeTool, {"hang", pid_file.string()});
  application_exit.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::Interrupted) << "a death by a signal the run did not send";
  EXPECT_TRUE(process_gone(grandchild()));
}

TEST(ToolRunner, StallMessageCountsWholeSeconds) {
  EXPECT_EQ(tool_stalled_message(kToolStallLimit), "烧录器 60 秒无响应，操作已停止，芯片可能只写入了一部分");
  // 2500 ms is cut down to 2 seconds, not rounded to 3, and false selects the text for a run that
  // does not write.
  EXPECT_EQ(tool_stalled_message(std::chrono::milliseconds(2500), false), "烧录器 2 秒无响应，操作已停止，芯片未被写入");
  EXPECT_EQ(AvrdudeRunSpec{}.stall_limit, kToolStallLimit);
  EXPECT_TRUE(AvrdudeRunSpec{}.writes) << "a run that says nothing about it may write";
}

// Cancel is already set before the tool starts, yet the run goes on to its normal end, because
// cancellable is checked along with it.
TEST(ToolRunner, ACancelWhileNotCancellableIsNotActedOn) {
  ToolRun run;
  run.cancel.store(true);
  run.cancellable.store(false);
  auto result = run(kFakeTool, {"print", "done\\n"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result.output(), "done\n");
  const auto records = run.sink->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["cancellable"], false);
}

// The tool simulator, with its knobs for one run.
class ToolSimRuns : public testing::Test {
 protected:
  // The settings go through environment variables of this process, which the simulator inherits
  // when it is started. The state file is removed first so that a test does not begin with the
  // state of an earlier one.
  void SetUp() override {
    if (!fs::exists(kToolSim)) GTEST_SKIP() << "the tool simulator is not built";
    state_ = fs::temp_directory_path() / ("pelk-runner-sim-" + std::to_string(::getpid()) + ".json");
    fs::remove(state_);
    ::setenv("PELK_SIM_STATE", state_.c_str(), 1);
  }
  // The variables belong to the whole test process, so they are taken back here to keep them from
  // the tools of later tests.
  void TearDown() override {
    ::unsetenv("PELK_SIM_STATE");
    ::unsetenv("PELK_SIM_KNOBS");
    fs::remove(state_);
    fs::remove(state_.string() + ".lock");
  }
  // The last argument lets a new value replace the old one, so a test can call this again before
  // each of several runs.
  static void knobs(const char* json) { ::setenv("PELK_SIM_KNOBS", json, 1); }
  // The two -U operations stand in the same order as the regions of ToolRun's spec, flash before
  // eeprom, which the expected progress relies on.
  static std::vector<std::string> read_args(const fs::path& dir) {
    const fs::path conf = fs::path(PELK_BUILD_DIR) / "sim/runtime/avrdude.conf";
    return {"-C", conf.string(), "-c", "stk500v2", "-p", "atmega328pb", "-P", "/dev/ttyACM7",
            "-U", "flash:r:" + (dir / "flash.bin").string() + ":r",
            "-U", "eeprom:r:" + (dir / "eeprom.bin").string() + ":r"};
  }

  fs::path state_;
};

// Four steps give bars at 25, 50, 75 and 100 %, worth 10 points each in a share of 40. Flash
// therefore yields 20, 30, 40 and 50, and eeprom 60 and 70, where the simulator hangs. The 70 is
// also what makes release_at set cancel.
TEST_F(ToolSimRuns, FollowsTheSimulatorsRegionsAndBarsUntilCancelled) {
  // The simulator stops half way through the EEPROM bar and stays until it is killed.
  knobs(R"({"progressSteps":4,"hangAtPercent":50,"faultMemory":"eeprom"})");
  ToolRun run;
  auto canceller = release_at(*run.sink, 70, [&] { run.cancel.store(true); });
  auto result = run(kToolSim, read_args(fs::temp_directory_path()));
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "CANCELLED");
  // Flash 25 % to 100 % of its half, then EEPROM 25 % and 50 %.
  EXPECT_EQ(run.sink->progress_values(), (std::vector<int>{10, 20, 30, 40, 50, 60, 70}));
  const auto records = run.sink->records();
  // Index 4 is the 50 that completes flash, and index 5 is the 60 of the first eeprom bar.
  EXPECT_EQ(records[4]["region"], "flash");
  EXPECT_EQ(records[5]["region"], "eeprom");
  fs::remove(fs::temp_directory_path() / "flash.bin");
}

TEST_F(ToolSimRuns, ClassifiesTheSimulatorsFailures) {
  const std::pair<const char*, AvrdudeRunErrorKind> cases[] = {
      {R"({"portOpenFailure":true})", AvrdudeRunErrorKind::NotStarted},
      {R"({"timeout":true})", AvrdudeRunErrorKind::Interrupted},
      {R"({"signal":"SIGSEGV"})", AvrdudeRunErrorKind::Interrupted},
      {R"({"exitCode":1,"errorLines":["avrdude: verification error"]})", AvrdudeRunErrorKind::Failed},
  };
  // Each pass replaces the knobs and uses a fresh ToolRun. The knob text is streamed into the
  // assertions because the cases have no names of their own.
  for (const auto& [knob, kind] : cases) {
    knobs(knob);
    ToolRun run;
    auto result = run(kToolSim, read_args(fs::temp_directory_path()));
    ASSERT_FALSE(result) << knob;
    EXPECT_EQ(result.error().kind, kind) << knob << ": " << result.error().message;
  }
}

}  // namespace
}  // namespace pelk
