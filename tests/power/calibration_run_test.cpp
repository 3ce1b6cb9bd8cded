// The calibration sampling run against a scripted programmer on a test clock: every tool run
// is answered in process and takes a fixed slice of the clock's time, so the eight-second
// limits and the settling sleeps cost nothing.

#include "power/calibration_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_write.hpp"
#include "common/manual_clock.hpp"
#include "power/voltage_calibration.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

using namespace std::chrono_literals;

// Matches a whole argument, so "release-target" is found only where it stands alone, as it does
// after "-x".
bool has(const std::vector<std::string>& args, std::string_view item) {
  return std::find(args.begin(), args.end(), item) != args.end();
}

// The set voltage of a set run, such as 5.5 from "vtarg=5.50". No value means the run sets
// nothing, which is how run() tells set runs from reads.
std::optional<double> vtarg_of(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.rfind("vtarg=", 0) == 0) return std::stod(arg.substr(6));
  }
  return std::nullopt;
}

/// The programmer as the run sees it through its tool runs.
class ScriptedProgrammer {
 public:
  explicit ScriptedProgrammer(ManualClock& clock) : clock_(clock) {}

  // What the programmer does.
  std::function<double(double)> supply = [](double set) { return 0.04 * set * set + 0.7 * set - 0.1; };
  // The keys are compared as exact doubles. That works because the set points are multiples of
  // 0.5, so the parsed "5.50" and the literal 5.5 are the same number. Once a script is used up,
  // supply answers.
  std::map<double, std::vector<double>> settling;  // per set point: its first readings
  std::optional<std::string> application_image = "APP 1.2.3-build";
  std::optional<std::string> release_error;
  std::optional<std::string> set_error;  // the error of every set run
  double check_reading = 5.0;            // the reading check before the first set point (NaN: none)
  std::chrono::milliseconds run_time = 60ms;
  std::chrono::milliseconds read_time = 60ms;

  // What the run did.
  std::vector<std::vector<std::string>> runs;
  // Kept in step with runs: entry i tells whether run i was handed a cancel flag at all, not
  // whether the flag was set.
  std::vector<bool> runs_with_cancel;
  // Empty until a set run succeeds, so a test can use it to prove that no voltage was ever set.
  std::optional<double> set_point;
  // Reads per set point. The reading check before the first set point is not counted.
  std::map<double, int> polls;

  // The returned function holds a pointer to this object, so the programmer has to outlive the
  // calibration run that uses it.
  SupplyToolRunner runner() {
    return [this](const std::vector<std::string>& args, std::string_view, const std::atomic<bool>* cancel) {
      return run(args, cancel);
    };
  }

  std::size_t releases() const {
    return std::count_if(runs.begin(), runs.end(), [](const auto& args) { return has(args, "release-target"); });
  }

 private:
  Result<std::string> run(const std::vector<std::string>& args, const std::atomic<bool>* cancel) {
    // Logged before any answer is chosen, so runs that are answered with an error are counted too.
    // The flag itself is never read here: when a test cancels, it is the calibration run that must
    // notice, not the tool.
    runs.push_back(args);
    runs_with_cancel.push_back(cancel != nullptr);
    if (has(args, "appinfo")) {
      clock_.advance(run_time);
      std::string out = "         PELK USB serial      : pelk-00112233445566778899aabb\n";
      if (application_image) out += "         PELK application image : " + *application_image + "\n";
      return out;
    }
    if (has(args, "release-target")) {
      clock_.advance(run_time);
      if (release_error) return fail(*release_error);
      return std::string("avrdude: target released\n");
    }
    // Has to come before the fall-through to a read: a set run also carries "target-vdd", and only
    // its "vtarg=" argument marks it as setting a voltage.
    if (auto set = vtarg_of(args)) {
      clock_.advance(run_time);
      // Returns before set_point is stored, so a refused set run leaves the earlier state in
      // place, though it has still used up run_time.
      if (set_error) return fail(*set_error);
      set_point = *set;
      return std::string("Target pin VDD value read as 0.00 V\n");  // a set run's reading is not used
    }
    // Whatever is left counts as a read. It has a duration of its own so that a test can slow down
    // the polls without slowing the other runs.
    clock_.advance(read_time);
    return reading_line(next_reading());
  }

  double next_reading() {
    if (!set_point) return check_reading;
    // The count before this read is the index into the script: the first read at a set point takes
    // entry 0, and afterwards polls holds the number of reads made.
    const int poll = polls[*set_point]++;
    // Looking up a set point without a script creates an empty one, so supply answers from its
    // first read on.
    const auto& script = settling[*set_point];
    if (poll < static_cast<int>(script.size())) return script[poll];
    return supply(*set_point);
  }

  static std::string reading_line(double volts) {
    if (std::isnan(volts)) return "vtarget: n/a\n";
    char text[64];
    // Rounded to float first, then printed with nine significant digits, which are enough to get
    // the same float back. 6.52 is printed as 6.51999998, and tests that compare readings exactly
    // therefore expect static_cast<float>(6.52).
    std::snprintf(text, sizeof text, "avrdude: Target pin VDD value read as %.9g V\n", static_cast<double>(static_cast<float>(volts)));
    return text;
  }

  ManualClock& clock_;
};

/// Keeps every text sent on it.
class TextChannel final : public Channel {
 public:
  // Stores the text even when it answers false, so a test with a refusing channel can still count
  // what the run tried to send.
  bool send(const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
    return accept_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  void refuse_sends() { accept_ = false; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  bool accept_ = true;
};

ProgrammerDevice programmer() {
  ProgrammerDevice device;
  device.id = "sim";
  device.endpoint = "/dev/ttyACM3";
  device.serial_number = "pelk-00112233445566778899aabb ";  // kept exactly as listed
  return device;
}

class CalibrationRun : public testing::Test {
 protected:
  Result<VoltageCalibration> run() {
    return run_calibrate_target_voltage(device_, "ISP", cancel_, channel_,
                                        CalibrationRunEnvironment{tool_.runner(), &clock_});
  }
  std::vector<VoltageSampleProgress> payloads() const {
    std::vector<VoltageSampleProgress> out;
    for (const auto& text : channel_->texts()) {
      // A text that does not parse is reported here and left out, so the caller's size check fails
      // as well.
      auto progress = strict_json::read_text<VoltageSampleProgress>(text);
      EXPECT_TRUE(progress.ok()) << text;
      if (progress) out.push_back(*progress);
    }
    return out;
  }
  /// The release ran once, last, without the cancel flag.
  void expect_released_last() const {
    // Protects the back() calls below. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_FALSE(tool_.runs.empty());
    EXPECT_EQ(tool_.releases(), 1U);
    EXPECT_EQ(tool_.runs.back(), (std::vector<std::string>{"-C", avrdude_conf_path(), "-c", "stk500icsp", "-P",
                                                           "/dev/ttyACM3", "-x", "release-target"}));
    EXPECT_FALSE(tool_.runs_with_cancel.back());
  }

  // Must stay declared before tool_, which is built with a reference to it; members are
  // initialised in the order of their declaration.
  ManualClock clock_;
  ScriptedProgrammer tool_{clock_};
  std::atomic<bool> cancel_{false};
  std::shared_ptr<TextChannel> channel_ = std::make_shared<TextChannel>();
  ProgrammerDevice device_ = programmer();
};

TEST_F(CalibrationRun, CompleteRunReportsSevenSamplesFitsAndReleases) {
  auto calibration = run();
  ASSERT_TRUE(calibration.ok()) << calibration.error();

  const auto sent = payloads();
  ASSERT_EQ(sent.size(), 7U);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].completed, i + 1);
    EXPECT_EQ(sent[i].sample, calibration->samples[i]);
    EXPECT_EQ(sent[i].sample.set_voltage, calibration_set_points[i]);
  }
  EXPECT_EQ(calibration->serial_number, device_.serial_number);
  EXPECT_EQ(calibration->fit.degree, 2U);
  // Near rather than equal, because the readings pass through float on their way into the fit.
  EXPECT_NEAR(calibration->fit.quadratic, 0.04, 1e-5);
  EXPECT_NEAR(calibration->fit.linear, 0.7, 1e-4);
  EXPECT_EQ(calibration->fit, *build_voltage_fit(calibration->samples));
  // The 60 is the default run_time in milliseconds: the release run is the last thing that moves
  // the clock.
  EXPECT_EQ(calibration->created_at, clock_.unix_millis() - 60) << "taken after the fit, before the release run";
  expect_released_last();

  // Set runs: the raw set points with one "-v"; every run but the release sees the flag.
  std::vector<std::string> sets;
  for (const auto& args : tool_.runs) {
    for (const auto& arg : args) {
      if (arg.rfind("vtarg=", 0) == 0) sets.push_back(arg);
    }
  }
  EXPECT_EQ(sets, (std::vector<std::string>{"vtarg=6.00", "vtarg=5.50", "vtarg=5.00", "vtarg=4.50", "vtarg=4.00",
                                            "vtarg=3.50", "vtarg=3.00"}));
  // Runs 0 and 1 are the application check and the reading check, so the first set run is at index
  // 2.
  EXPECT_EQ(tool_.runs[2], (std::vector<std::string>{"-C", avrdude_conf_path(), "-c", "stk500v2", "-P", "/dev/ttyACM3",
                                                     "-v", "-x", "power-source=programmer", "-x", "vtarg=6.00", "-x",
                                                     "target-vdd"}));
  // The last entry is left out because it is the release, which gets no flag.
  EXPECT_TRUE(std::all_of(tool_.runs_with_cancel.begin(), tool_.runs_with_cancel.end() - 1, [](bool b) { return b; }));

  // Timing: per set point one second of settling and 150 ms between its three reads.
  const auto sleeps = clock_.sleeps();
  // Sleeps are cut into 25 ms slices: 40 make the second of settling and 6 make each 150 ms pause,
  // so 52 per set point and 364 in all. Constant readings are steady after three polls, hence only
  // two pauses.
  EXPECT_EQ(sleeps.size(), 7U * (40 + 6 + 6));
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](auto d) { return d == 25ms; }));
}

TEST_F(CalibrationRun, ProgressPayloadIsCompactWithEveryDigit) {
  tool_.supply = [](double set) { return set + 0.5; };
  // Multiples of 1/64, exact in binary, and their mean is exactly 6.515625, so the expected text
  // needs no rounded digits.
  tool_.settling[6.0] = {6.5, 6.515625, 6.53125};
  auto calibration = run();
  ASSERT_TRUE(calibration.ok()) << calibration.error();
  EXPECT_EQ(channel_->texts().front(),
            R"({"completed":1,"sample":{"setVoltage":6.0,"actualVoltage":6.515625,"readings":[6.5,6.515625,6.53125]}})");
}

TEST_F(CalibrationRun, LostPageDoesNotStopTheRun) {
  channel_->refuse_sends();
  EXPECT_TRUE(run().ok());
  EXPECT_EQ(channel_->texts().size(), 7U);
}

TEST_F(CalibrationRun, SteadyWindowOfThreeIsAccepted) {
  struct Case {
    const char* name;
    std::vector<double> readings;
    int polls;
    std::vector<double> window;
  };
  // The window slides by one poll. In the second case 6.40 to 6.52 spreads over 0.12 V and is
  // refused, then 6.50, 6.52, 6.51 spreads over 0.02 V and is accepted.
  const Case cases[] = {
      {"steady on the third poll", {6.52, 6.50, 6.53}, 3, {6.52, 6.50, 6.53}},
      {"steady on the fourth poll", {6.40, 6.50, 6.52, 6.51}, 4, {6.50, 6.52, 6.51}},
      {"a late outlier drops out", {6.0, 6.3, 6.5, 6.52, 6.51}, 5, {6.5, 6.52, 6.51}},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    ScriptedProgrammer tool{clock};
    tool.supply = [](double set) { return set + 0.5; };
    tool.settling[6.0] = c.readings;
    auto channel = std::make_shared<TextChannel>();
    auto calibration = run_calibrate_target_voltage(device_, "ISP", cancel_, channel, {tool.runner(), &clock});
    ASSERT_TRUE(calibration.ok()) << c.name << ": " << calibration.error();
    // Proves that polling stops as soon as a window is steady.
    EXPECT_EQ(tool.polls[6.0], c.polls) << c.name;
    std::vector<double> expected;
    for (double r : c.window) expected.push_back(static_cast<float>(r));
    const VoltageSample& first = calibration->samples.front();
    EXPECT_EQ(first.readings, expected) << c.name;
    // Compared exactly, so the mean has to be the plain sum of the three readings, in this order,
    // divided by three.
    EXPECT_EQ(first.actual_voltage, (expected[0] + expected[1] + expected[2]) / 3) << c.name;
  }
  tool_.supply = [](double set) { return set + 0.5; };
  tool_.settling[6.0] = {6.52, 6.50, 6.53};
  auto calibration = run();
  ASSERT_TRUE(calibration.ok()) << calibration.error();
  EXPECT_NEAR(calibration->samples.front().actual_voltage, 6.5167, 5e-5);
}

TEST_F(CalibrationRun, StopsAtABadStepAndStillReleases) {
  struct Case {
    const char* name;
    std::function<void(ScriptedProgrammer&)> arrange;
    std::string error;
    std::size_t payloads;
  };
  const double nan = std::nan("");
  // payloads is the number of samples finished before the fault: a fault at 4.00 V comes after
  // four. In the last case 4.5 V reads 5.5 instead of 5.2, which still falls from 5.7, so all
  // seven samples are sent and only the fit refuses them.
  const Case cases[] = {
      {"reading above 7 V", [](auto& t) { t.settling[6.0] = {7.2}; },
       "设定 6.00 V 后电压反馈无效（7.200 V），已停止采样", 0},
      {"reading below 0.2 V", [](auto& t) { t.settling[5.5] = {0.1}; },
       "设定 5.50 V 后电压反馈无效（0.100 V），已停止采样", 1},
      {"no reading in a poll", [nan](auto& t) { t.settling[4.0] = {nan}; },
       "未读取到目标端 VDD，请升级支持 target-vdd 的固件和 AVRDUDE", 4},
      {"readings that keep moving",
       [](auto& t) {
         // Any three neighbours spread over 0.1 V. With a poll about every 210 ms, some 34 fit
         // into the eight seconds, so 200 entries never run out; if they did, the constant supply
         // would look steady.
         for (int i = 0; i < 200; ++i) t.settling[5.5].push_back(i % 2 == 0 ? 5.0 : 5.1);
       },
       "设定 5.50 V 后反馈未在 8 秒内稳定，已停止采样", 1},
      {"a step that does not fall",
       [](auto& t) {
         // 6.00 V and 5.50 V read 6.5 and 6.0 and pass. From 5.00 to 4.50 V the reading falls by
         // only 0.05 V, which is too little, and the fourth sample is not sent.
         t.supply = [](double set) { return set + 0.5; };
         t.settling[5.0] = {4.90, 4.90, 4.90};
         t.settling[4.5] = {4.85, 4.85, 4.85};
       },
       "电压反馈未随设定值正常变化：5.00 → 4.50 V，实测 4.900 → 4.850 V；请检查固件电压上限和供电接线", 3},
      {"not in application mode", [](auto& t) { t.application_image.reset(); },
       "烧录器未处于 Programmer 应用模式，不能调试供电电压", 0},
      {"a failing set run", [](auto& t) { t.set_error = "烧录器端口无法打开"; }, "烧录器端口无法打开", 0},
      {"a fit whose error is too large", [](auto& t) { t.supply = [](double s) { return s + 0.7 + (s == 4.5 ? 0.3 : 0.0); }; },
       "拟合最大误差超过 0.10 V，请检查供电后重新采样", 7},
  };
  for (const auto& c : cases) {
    // A fresh clock and programmer for each case, since scripts, poll counts and the run log would
    // otherwise carry over.
    ManualClock clock;
    ScriptedProgrammer tool{clock};
    c.arrange(tool);
    auto channel = std::make_shared<TextChannel>();
    auto calibration = run_calibrate_target_voltage(device_, "ISP", cancel_, channel, {tool.runner(), &clock});
    ASSERT_FALSE(calibration.ok()) << c.name;
    EXPECT_EQ(calibration.error(), c.error) << c.name;
    EXPECT_EQ(channel->texts().size(), c.payloads) << c.name;
    // Holds for every case, even when application mode is missing or the set run itself failed.
    EXPECT_EQ(tool.releases(), 1U) << c.name;
    EXPECT_TRUE(has(tool.runs.back(), "release-target")) << c.name;
  }
}

TEST_F(CalibrationRun, NoReadingAtTheCheckStopsBeforeAnySetPoint) {
  tool_.check_reading = std::nan("");
  auto calibration = run();
  ASSERT_FALSE(calibration.ok());
  EXPECT_EQ(calibration.error(), "未读取到目标端 VDD，请升级支持 target-vdd 的固件和 AVRDUDE");
  EXPECT_FALSE(tool_.set_point.has_value());
  expect_released_last();
}

TEST_F(CalibrationRun, SteadyWindowAfterSevenWholeSecondsIsNotAccepted) {
  tool_.read_time = 2500ms;  // polls at 1 s, 3.65 s and 6.3 s; the third ends at 8.8 s
  auto calibration = run();
  ASSERT_FALSE(calibration.ok());
  EXPECT_EQ(calibration.error(), "设定 6.00 V 后反馈未在 8 秒内稳定，已停止采样");
  // The third read did take place and its window is steady, as supply is constant; only its end at
  // 8.8 s rules it out.
  EXPECT_EQ(tool_.polls[6.0], 3);
  expect_released_last();
}

TEST_F(CalibrationRun, CancelDuringTheThirdSettlingStopsAfterTwoSamples) {
  for (const std::optional<std::string>& release_error : {std::optional<std::string>(), std::optional<std::string>("端口已断开")}) {
    ManualClock clock;
    ScriptedProgrammer tool{clock};
    tool.release_error = release_error;
    std::atomic<bool> cancel{false};
    // Sets the flag in the first sleep after 5.00 V is set, in the settling time before any read.
    // While set_point is empty the comparison is false.
    clock.on_sleep([&](auto) {
      if (tool.set_point == 5.0) cancel.store(true);
    });
    auto channel = std::make_shared<TextChannel>();
    auto calibration = run_calibrate_target_voltage(device_, "ISP", cancel, channel, {tool.runner(), &clock});
    ASSERT_FALSE(calibration.ok());
    // The cancel text stays in front and a failed release is added to it, so neither message hides
    // the other.
    EXPECT_EQ(calibration.error(), release_error ? "电压采样已取消；关闭供电失败，请断开目标：端口已断开" : "电压采样已取消");
    ASSERT_EQ(channel->texts().size(), 2U);
    EXPECT_EQ(tool.polls[5.0], 0) << "no read after the cancel";
    EXPECT_EQ(tool.releases(), 1U);
    EXPECT_FALSE(tool.runs_with_cancel.back()) << "the release cannot be cancelled";
  }
}

TEST_F(CalibrationRun, CancelSetBeforeTheRunStopsAtTheFirstSetPoint) {
  cancel_.store(true);
  auto calibration = run();
  ASSERT_FALSE(calibration.ok());
  EXPECT_EQ(calibration.error(), "电压采样已取消");
  // The flag stops the run before any voltage is set, yet the release still goes out.
  EXPECT_FALSE(tool_.set_point.has_value());
  expect_released_last();
}

TEST_F(CalibrationRun, CompletedRunWhoseReleaseFailsKeepsNoCalibration) {
  tool_.release_error = "无法启动 AVRDUDE：No such file or directory (os error 2)";
  auto calibration = run();
  ASSERT_FALSE(calibration.ok());
  EXPECT_EQ(calibration.error(), "电压采样退出时关闭供电失败，请断开目标：无法启动 AVRDUDE：No such file or directory (os error 2)");
  // All seven samples had been reported, so the failed release alone turns a finished run into an
  // error.
  EXPECT_EQ(channel_->texts().size(), 7U);
}

TEST_F(CalibrationRun, BlankSerialNumberRunsNothing) {
  // U+3000 is the ideographic space: blank is not limited to ASCII whitespace.
  for (const char* serial : {"", "   ", "\t\u3000"}) {
    device_.serial_number = serial;
    auto calibration = run();
    ASSERT_FALSE(calibration.ok());
    EXPECT_EQ(calibration.error(), "烧录器未返回序列号，不能采样");
  }
  EXPECT_TRUE(tool_.runs.empty()) << "not even the release";
}

TEST(VoltageSampleProgressRecord, RoundTripsAndNamesItsShape) {
  const std::string text = R"({"completed":2,"sample":{"setVoltage":5.5,"actualVoltage":5.25,"readings":[5.25,5.25,5.25]}})";
  auto progress = strict_json::read_text<VoltageSampleProgress>(text);
  ASSERT_TRUE(progress.ok()) << progress.error();
  EXPECT_EQ(progress->completed, 2U);
  // Writing the record back must give the same text, including the order of the fields.
  EXPECT_EQ(json_write::compact(strict_json::write(*progress)), text);
  auto short_array = strict_json::read_text<VoltageSampleProgress>("[1]");
  ASSERT_FALSE(short_array.ok());
  // Looks for a part of the message only: the name of the struct and the number of elements it
  // needs.
  EXPECT_NE(short_array.error().find("struct VoltageSampleProgress with 2 elements"), std::string::npos) << short_array.error();
}

}  // namespace
}  // namespace pelk
