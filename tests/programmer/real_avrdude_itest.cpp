// Our runner on Debian's real avrdude 7.1, talking STK500v2 to the device simulator over a
// pseudo-terminal: a real tool's output checks the progress model, the region tracking and
// what the run collects, and the flash it reads is the simulated chip's.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "common/json_value.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_channel.hpp"
#include "programmer/probe.hpp"
#include "programmer/tool_runner.hpp"
#include "sim/common/sim_state.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

const fs::path kRealAvrdude = "/usr/bin/avrdude";

using RecordingSink = testing_support::RecordingChannel;

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RealAvrdude : public testing::Test {
 protected:
  RealAvrdude() {
    device.emplace(std::string(PELK_BUILD_DIR) + "/sim/pelk-device-sim",
                   std::vector<std::string>{"--state", state.string()}, std::map<std::string, std::string>{});
    const auto ready = device->read_line();
    if (ready && ready->starts_with("ready ")) tty = ready->substr(6);
  }
  AvrdudeRunResult run(const std::vector<std::string>& memory_args, RecordingSink& sink) {
    std::vector<std::string> args = {"-C", "/etc/avrdude.conf", "-c", "stk500v2", "-p", "m328pb", "-P", tty};
    args.insert(args.end(), memory_args.begin(), memory_args.end());
    std::atomic<bool> cancel{false};
    std::atomic<bool> cancellable{true};
    auto channel = std::shared_ptr<RecordingSink>(&sink, [](RecordingSink*) {});
    AvrdudeRunSpec spec{"read", "read", {"flash"}, "读取 flash", std::nullopt, std::nullopt, 0, 100};
    return run_tool_program(kRealAvrdude, args, tty, cancel, cancellable, channel, std::chrono::steady_clock::now(),
                            spec);
  }

  testing_support::TempDir temp{"pelk-real-avrdude-"};
  fs::path dir = temp.path();
  fs::path state = dir / "state.json";
  std::optional<ChildProcess> device;  // stopped before the folder goes
  std::string tty;
};

TEST_F(RealAvrdude, ReadsTheSimulatedFlashWithProgressAndRegion) {
  if (!fs::exists(kRealAvrdude)) GTEST_SKIP() << "avrdude is not installed";
  ASSERT_FALSE(tty.empty()) << "the device simulator did not start";
  RecordingSink sink;
  const fs::path out = dir / "flash.bin";
  auto result = run({"-U", "flash:r:" + out.string() + ":r"}, sink);
  ASSERT_TRUE(result.ok()) << result.error().message;

  // What the run collected: the real tool's identity line, as Debian's build words it.
  EXPECT_NE(result.output().find("device signature = 0x1e9516"), std::string::npos) << result.output();

  // Percentages from the tool's CR-terminated progress bar, rising to 100, all for "flash".
  const auto records = sink.records();
  ASSERT_FALSE(records.empty());
  int last = -1;
  for (const auto& record : records) {
    const int progress = record["progress"].get<int>();
    EXPECT_GE(progress, last);
    last = progress;
    EXPECT_EQ(record["region"], "flash") << record.dump();
    EXPECT_EQ(record["operation"], "read");
  }
  EXPECT_EQ(last, 100);

  // The file is the simulated chip's flash (the tool trims trailing erased bytes).
  auto chip = sim::load_sim_state(state);
  ASSERT_TRUE(chip) << chip.error();
  const auto& flash = chip->chip.memories.at("flash");
  const std::string read = read_bytes(out);
  ASSERT_FALSE(read.empty());
  ASSERT_LE(read.size(), flash.size());
  EXPECT_EQ(read, std::string(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(read.size())));
  for (std::size_t i = read.size(); i < flash.size(); ++i) ASSERT_EQ(flash[i], 0xFF) << "byte " << i;
}

TEST_F(RealAvrdude, TheProbeReadsWhatTheStockToolPrints) {
  if (!fs::exists(kRealAvrdude)) GTEST_SKIP() << "avrdude is not installed";
  ASSERT_FALSE(tty.empty()) << "the device simulator did not start";
  RecordingSink sink;
  auto result = run({"-n", "-v"}, sink);
  ASSERT_TRUE(result.ok()) << result.error().message;
  const ProgrammerInfo found = parse_stock_probe_output(result.output());
  EXPECT_EQ(found.signature, "0x1E 95 16");
  EXPECT_EQ(found.part_name, "m328pb");
  EXPECT_EQ(found.target_voltage, 5.0F);
  EXPECT_EQ(found.varef, 12.0F);
}

TEST_F(RealAvrdude, ARunThatIgnoredItsExtendedParametersFails) {
  if (!fs::exists(kRealAvrdude)) GTEST_SKIP() << "avrdude is not installed";
  ASSERT_FALSE(tty.empty()) << "the device simulator did not start";
  RecordingSink sink;
  // The stock tool says it ignores "-x" and exits with 0 after its no-write run.
  auto result = run({"-x", "power-source=programmer", "-x", "vtarg=5.00", "-n"}, sink);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::Failed);
  EXPECT_EQ(result.error().message,
            "当前 AVRDUDE 忽略了烧录器扩展参数（-x），请求的供电、复位或离线设置未生效；此功能需要 Pelk Programmer 配套的 "
            "AVRDUDE 运行时");
  for (const auto& record : sink.records()) EXPECT_LT(record["progress"].get<int>(), 100) << record.dump();
}

// The programmer unplugged in the middle of a read: the pseudo-terminal goes with the device
// simulator, and the real tool, left spinning on a port that no longer answers, is stopped.
TEST_F(RealAvrdude, AProgrammerUnpluggedMidRunEndsTheRun) {
  if (!fs::exists(kRealAvrdude)) GTEST_SKIP() << "avrdude is not installed";
  ASSERT_FALSE(tty.empty()) << "the device simulator did not start";
  RecordingSink sink;
  std::thread unplug([&] {
    // Into the first of the three reads, which take about a second each.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    device->kill_now();
    device->wait();
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = run({"-U", "flash:r:" + (dir / "1.bin").string() + ":r", "-U", "flash:r:" + (dir / "2.bin").string() + ":r",
                     "-U", "flash:r:" + (dir / "3.bin").string() + ":r"},
                    sink);
  unplug.join();
  ASSERT_FALSE(result.ok()) << "the read ended before the unplug: " << result.output();
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::Interrupted);
  EXPECT_EQ(result.error().message, kProgrammerGoneDuringRun);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(RealAvrdude, APortThatCannotBeOpenedIsNotStarted) {
  if (!fs::exists(kRealAvrdude)) GTEST_SKIP() << "avrdude is not installed";
  RecordingSink sink;
  tty = (dir / "no-such-port").string();
  auto result = run({"-U", "flash:r:" + (dir / "x.bin").string() + ":r"}, sink);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, AvrdudeRunErrorKind::NotStarted);
  EXPECT_NE(result.error().message.find("cannot open port"), std::string::npos) << result.error().message;
}

}  // namespace
}  // namespace pelk
