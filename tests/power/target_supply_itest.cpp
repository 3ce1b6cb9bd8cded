// The supply runs against a stand-in tool: a shell script in a private runtime directory that
// records its arguments and prints what the test asks for.

#include "power/target_supply.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process_flags.hpp"
#include "programmer/tool_errors.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, flushed and closed at the end of the statement, so the script sees
// the whole text once this returns. An existing file is replaced.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The runtime directory, named by PELK_TOOL_DIR before anything asks for the runtime, and
/// removed when the test program ends.
struct RuntimeDir {
  fs::path path;
  // The process id in the name keeps two test programs that run at the same time out of each
  // other's directory.
  RuntimeDir() : path(fs::temp_directory_path() / ("pelk-supply-itest-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
    // The programmer's own tool build: it declares the "stk500icsp" programmer.
    write_text(path / "avrdude.conf", "programmer\n  id = \"stk500icsp\";\n;\n");
    write_text(path / "tarnwick.conf", "# test\n");
    // Records its arguments, prints $dir/output and exits with the code in $dir/exit.
    write_text(path / "avrdude",
               "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$d/args\"\n"
               "echo $$ > \"$d/pid\"\n"
               "[ -f \"$d/sleep\" ] && sleep \"$(cat \"$d/sleep\")\"\n"
               "cat \"$d/output\"\n"
               "exit \"$(cat \"$d/exit\" 2>/dev/null || echo 0)\"\n");
    // A file made through ofstream has no execute bit, and without one the script could not be
    // started as the tool.
    fs::permissions(path / "avrdude", fs::perms::owner_all);
    ::setenv(kToolDirEnvironmentVariable, path.c_str(), 1);
  }
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the program.
  ~RuntimeDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The static is built by the first call, which is also what sets the environment variable, and
// every later call gets the same directory. SetUp calls it first, so the variable is in place
// before a test body runs.
const fs::path& runtime_dir() {
  static const RuntimeDir dir;
  return dir.path;
}

// The endpoint set here is the one the tests expect after -P and in the translated error text.
ProgrammerDevice programmer() {
  ProgrammerDevice device;
  device.id = "test";
  device.endpoint = "/dev/ttyACM7";
  return device;
}

class TargetSupplyTest : public testing::Test {
 protected:
  // Gives each test the same start: no trace of an earlier run, a successful exit, a default
  // reading of 4.98 V and verbosity 0. The directory and the verbosity outlive a single test, so
  // whatever one test changes has to be undone here.
  void SetUp() override {
    const auto& dir = runtime_dir();
    // A leftover "sleep" or "exit" would slow or fail the next run, and a leftover "args" would
    // look like a run that never took place. Removing a file that does not exist is not an error
    // for fs::remove.
    for (const char* name : {"args", "pid", "sleep", "exit"}) fs::remove(dir / name);
    write_text(dir / "output", "Vtarget               : 4.98 V\n");
    avrdude_verbosity().store(0);
  }
  // The script prints one argument per line, so this holds only for arguments without a line feed.
  // With no recorded run the result is empty.
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> args;
    std::ifstream in(runtime_dir() / "args");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  std::string conf() const { return avrdude_conf_path(); }
};

// A request without a voltage only reads: no power-source or vtarg item is expected. One -v is
// there although SetUp stored verbosity 0, and the lower-case "isp" still selects stk500v2.
TEST_F(TargetSupplyTest, ReadRunsTargetVddWithOneVerboseFlag) {
  auto measured = apply_target_voltage(programmer(), "isp", TargetVoltageRequest{}, nullptr);
  ASSERT_TRUE(measured.ok()) << measured.error();
  EXPECT_EQ(*measured, 4.98F);
  EXPECT_EQ(recorded_args(),
            (std::vector<std::string>{"-C", conf(), "-c", "stk500v2", "-P", "/dev/ttyACM7", "-v", "-x", "target-vdd"}));
}

// The wanted 5.0 V is sent as 5.70, which is 0.7 V more, and target-vdd comes last in the list.
// The result is the 3.30 V the tool printed, not the voltage asked for. A stored verbosity of 4
// gives four -v.
TEST_F(TargetSupplyTest, SetSendsTheCompensatedVoltageAndVerbosityCaps) {
  avrdude_verbosity().store(4);
  write_text(runtime_dir() / "output", "Target pin VDD value read as 3.30V\n");
  auto measured = apply_target_voltage(programmer(), "ICSP", TargetVoltageRequest{5.0F}, nullptr);
  ASSERT_TRUE(measured.ok()) << measured.error();
  EXPECT_EQ(*measured, 3.3F);
  EXPECT_EQ(recorded_args(),
            (std::vector<std::string>{"-C", conf(), "-c", "stk500icsp", "-P", "/dev/ttyACM7", "-v", "-v", "-v", "-v",
                                      "-x", "power-source=programmer", "-x", "vtarg=5.70", "-x", "target-vdd"}));
}

TEST_F(TargetSupplyTest, RefusalsComeBeforeAnyToolRun) {
  // The first two values lie just outside the limits. NaN compares false with everything, so a
  // check written only as "below minimum or above maximum" would let it through.
  for (float voltage : {1.79F, 6.01F, std::numeric_limits<float>::quiet_NaN()}) {
    auto refused = apply_target_voltage(programmer(), "ISP", TargetVoltageRequest{voltage}, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "目标电压必须在 1.8-6.0 V 范围内");
  }
  EXPECT_EQ(apply_target_voltage(programmer(), "SWD", TargetVoltageRequest{}, nullptr).error(),
            "不支持 AVRDUDE 的编程接口 SWD");
  // SetUp deleted "args", so its absence shows that none of the refused calls started the tool.
  // This has to stand before the two accepted calls below, which do run it.
  EXPECT_FALSE(fs::exists(runtime_dir() / "args"));
  EXPECT_TRUE(apply_target_voltage(programmer(), "ISP", TargetVoltageRequest{1.8F}, nullptr).ok());
  EXPECT_TRUE(apply_target_voltage(programmer(), "ISP", TargetVoltageRequest{6.0F}, nullptr).ok());
}

// The script exits with 0 here, so the run itself succeeds; the label without a number must still
// give an error and not a reading of zero.
TEST_F(TargetSupplyTest, OutputWithoutAReadingIsAnError) {
  write_text(runtime_dir() / "output", "vtarget: n/a\n");
  EXPECT_EQ(apply_target_voltage(programmer(), "ISP", TargetVoltageRequest{}, nullptr).error(),
            "AVRDUDE 未返回目标端 VDD 实测值，请确认内置 AVRDUDE 与烧录器固件支持 target-vdd。");
}

// The expected text comes from the translator itself, so this checks that the tool's output and
// the endpoint reach it, not how the message is worded.
TEST_F(TargetSupplyTest, FailedRunIsTranslated) {
  write_text(runtime_dir() / "output", "avrdude: ser_open(): can't open device\n");
  write_text(runtime_dir() / "exit", "1");
  auto failed = apply_target_voltage(programmer(), "ISP", TargetVoltageRequest{}, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), translate_tool_error("avrdude: ser_open(): can't open device\n", "/dev/ttyACM7"));
}

// The flag is already raised when the call starts, so the tool may be stopped before the script
// has written its pid. That is why the pid is checked only if the file exists.
TEST_F(TargetSupplyTest, CancelStopsAndReapsTheTool) {
  write_text(runtime_dir() / "sleep", "30");
  std::atomic<bool> cancel{true};
  auto cancelled = apply_target_voltage(programmer(), "ISP", TargetVoltageRequest{}, &cancel);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "电压采样已取消");
  if (fs::exists(runtime_dir() / "pid")) {
    const pid_t pid = std::stoi(read_text(runtime_dir() / "pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended
    // but has not been waited for still counts as existing, so a failure here shows that it was
    // reaped as well as stopped.
    EXPECT_NE(::kill(pid, 0), 0) << "the tool is still running";
  }
}

TEST_F(TargetSupplyTest, RunPastTheTimeLimitIsStopped) {
  write_text(runtime_dir() / "sleep", "30");
  VoltageCommandOptions options;
  // 50 ms against a tool that sleeps for 30 s keeps the test short. The expected message names 15
  // seconds even so: its text does not follow the limit passed in.
  options.time_limit = std::chrono::milliseconds(50);
  auto late = apply_target_voltage(programmer(), "ISP", TargetVoltageRequest{}, nullptr, options);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "电压控制响应超时（15 秒）");
}

// Both limits come from the catalog entry, and the upper one is inclusive: a reading of 5.5 V with
// vcc_max 5.5 passes, while 6.2 V is refused with the reading, the entry's name and its range,
// each voltage to two decimals.
TEST_F(TargetSupplyTest, ExternalSupplyMustLieWithinTheDeviceLimits) {
  CatalogIndexEntry entry;
  entry.name = "PelkA 346B";
  entry.vcc_min = 1.8F;
  entry.vcc_max = 5.5F;
  write_text(runtime_dir() / "output", "Vtarget               : 5.5 V\n");
  auto at_limit = check_external_power(entry, programmer(), "ISP");
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(*at_limit, 5.5F);
  write_text(runtime_dir() / "output", "Vtarget               : 6.2 V\n");
  EXPECT_EQ(check_external_power(entry, programmer(), "ISP").error(),
            "外部供电目标 VDD 6.20 V 超出 PelkA 346B 允许范围 1.80-5.50 V");
}

}  // namespace
}  // namespace pelk
