/*
 * Steps the target supply through the calibration set points, measures the voltage at each and
 * fits a calibration to the pairs. run_calibrate_target_voltage claims the programmer, lets a
 * SamplingRun do the sampling, and afterwards runs the release command whatever the outcome.
 * SamplingRun stops at the first failed command, invalid or unsteady reading, missing fall or
 * cancellation and simply returns the error, because switching off the supply is left to its
 * caller. Tool runs and time come through the environment, so both can be replaced.
 */
#include "power/calibration_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

#include "common/json_write.hpp"
#include "common/number_text.hpp"
#include "common/text.hpp"
#include "power/target_supply.hpp"
#include "power/voltage_command.hpp"
#include "power/voltage_fit.hpp"
#include "programmer/port_claim.hpp"
#include "programmer/programmer_info.hpp"
#include "programmer/programmer_info_query.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

using namespace std::chrono_literals;

constexpr auto kSleep = 25ms;
constexpr int kSettleSleeps = 40;          // one second after each set run
constexpr int kSleepsBetweenReads = 6;     // 150 ms between two read runs
constexpr std::int64_t kLastWholeSecond = 7;  // a window is steady in time up to 7.999 s after the set
// A set point is accepted on the last three readings in a row.
constexpr std::size_t kWindow = 3;
// Largest minus smallest reading in volts: 3.30, 3.31, 3.33 spread by 0.03 and are steady, while
// 3.30, 3.31, 3.35 spread by 0.05 and are not.
constexpr double kSteadySpread = 0.04;
// Least drop in volts between the means of two neighbouring set points, which requires
// calibration_set_points to be in falling order.
constexpr double kLeastFall = 0.1;
constexpr double kLowestReading = 0.2;
constexpr double kHighestReading = 7.0;

constexpr const char* kNoSerial = "烧录器未返回序列号，不能采样";
constexpr const char* kNotInApplicationMode = "烧录器未处于 Programmer 应用模式，不能调试供电电压";
constexpr const char* kNoReading = "未读取到目标端 VDD，请升级支持 target-vdd 的固件和 AVRDUDE";

Result<std::string> default_tool_run(const std::vector<std::string>& args, std::string_view endpoint,
                                     const std::atomic<bool>* cancel) {
  return run_voltage_command(args, endpoint, cancel);
}

/// One run from the first tool command to the fitted calibration; the release is the
/// caller's, so that it follows every outcome.
class SamplingRun {
 public:
  // The object stores references and a view, so every argument must outlive it.
  SamplingRun(const ProgrammerDevice& programmer, std::string_view protocol, const std::atomic<bool>& cancel,
              const ChannelPtr& channel, const SupplyToolRunner& run_tool, Clock& clock)
      : programmer_(programmer), protocol_(protocol), cancel_(cancel), channel_(channel), run_tool_(run_tool),
        clock_(clock) {}

  Result<VoltageCalibration> sample_and_fit() {
    // The mode check and one plain reading come before the first set run, so a programmer that
    // cannot report VDD is found out before its supply is changed. The value of that first reading
    // is not used.
    PELK_TRY_STATUS(check_application_mode());
    auto first = read_supply();
    if (!first) return std::move(first).take_error();
    std::vector<VoltageSample> samples;
    for (double set_point : calibration_set_points) {
      auto sample = sample_set_point(set_point);
      if (!sample) return std::move(sample).take_error();
      // The first sample has no predecessor to compare with. A later one is checked before it is
      // stored, so a sample that fails is neither reported nor fitted.
      if (!samples.empty()) PELK_TRY_STATUS(check_fall(samples.back(), *sample));
      samples.push_back(*sample);
      report(samples.size(), samples.back());
    }
    auto fit = build_voltage_fit(samples);
    if (!fit) return std::move(fit).take_error();
    return VoltageCalibration{programmer_.serial_number, std::move(samples), *fit, clock_.unix_millis()};
  }

 private:
  Result<std::string> run(const std::vector<std::string>& args) { return run_tool_(args, programmer_.endpoint, &cancel_); }

  Status check_application_mode() {
    auto output = run(build_appinfo_args(programmer_.endpoint));
    if (!output) return std::move(output).take_error();
    if (!parse_programmer_info(*output).application_version) return fail(kNotInApplicationMode);
    return ok_status();
  }

  /// One read run: the VDD the programmer reports, widened to 64 bits.
  Result<double> read_supply() {
    // Without a set point the arguments only read; sample_set_point passes one to change the
    // voltage.
    auto args = build_voltage_debug_args(programmer_.endpoint, protocol_, std::nullopt);
    if (!args) return std::move(args).take_error();
    auto output = run(*args);
    if (!output) return std::move(output).take_error();
    const auto reading = parse_target_voltage_output(*output);
    if (!reading) return fail(kNoReading);
    return static_cast<double>(*reading);
  }

  /// `times` sleeps of 25 ms, the cancel flag checked before each.
  Status pause(int times) {
    // Checking before each short sleep lets a cancellation take effect within about 25 ms instead
    // of after the whole pause.
    for (int i = 0; i < times; ++i) {
      if (cancel_.load()) return fail(kVoltageSamplingCancelled);
      clock_.sleep_for(kSleep);
    }
    return ok_status();
  }

  std::int64_t whole_seconds_since(std::chrono::steady_clock::time_point start) const {
    // The cast drops the fraction: 7.999 s counts as 7 and is still in time, 8.000 s counts as 8
    // and is too late.
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - start).count();
  }

  Result<VoltageSample> sample_set_point(double set_point) {
    if (cancel_.load()) return fail(kVoltageSamplingCancelled);
    auto set_args = build_voltage_debug_args(programmer_.endpoint, protocol_, set_point);
    if (!set_args) return std::move(set_args).take_error();
    auto set = run(*set_args);
    if (!set) return std::move(set).take_error();
    // The clock starts once the set run has returned, so the tool's own time is not counted, but
    // the one-second settling pause is. With three readings and two 150 ms pauses, a set point
    // takes at least 1.3 s.
    const auto set_at = clock_.now();
    PELK_TRY_STATUS(pause(kSettleSleeps));

    std::deque<double> window;
    for (;;) {
      if (whole_seconds_since(set_at) > kLastWholeSecond) {
        return fail("设定 " + fixed_text(set_point, 2) + " V 后反馈未在 8 秒内稳定，已停止采样");
      }
      auto reading = read_supply();
      if (!reading) return std::move(reading).take_error();
      // The isfinite test is needed because NaN compares false with both limits and would pass
      // them. The limits themselves, 0.2 and 7.0, are accepted.
      if (!std::isfinite(*reading) || *reading < kLowestReading || *reading > kHighestReading) {
        return fail("设定 " + fixed_text(set_point, 2) + " V 后电压反馈无效（" + fixed_text(*reading, 3) +
                    " V），已停止采样");
      }
      // The oldest reading leaves first, so after five readings only the third to fifth are judged
      // and early drift no longer counts.
      if (window.size() == kWindow) window.pop_front();
      window.push_back(*reading);
      // The time is checked again because the read itself takes time. A window that becomes steady
      // too late is not accepted, and the check at the top of the loop then ends the run.
      if (is_steady(window) && whole_seconds_since(set_at) <= kLastWholeSecond) break;
      PELK_TRY_STATUS(pause(kSleepsBetweenReads));
    }
    // The loop ends only with a full window, so the three indexes exist. The indexes and the
    // divisor are tied to kWindow and must change with it.
    const double mean = (window[0] + window[1] + window[2]) / 3;
    return VoltageSample{set_point, mean, {window.begin(), window.end()}};
  }

  static bool is_steady(const std::deque<double>& window) {
    if (window.size() != kWindow) return false;
    const auto [low, high] = std::minmax_element(window.begin(), window.end());
    return *high - *low <= kSteadySpread;
  }

  static Status check_fall(const VoltageSample& previous, const VoltageSample& current) {
    // A fall from 4.50 to 4.00 V passes with 0.50, while 4.50 to 4.45 V fails with 0.05. A rise
    // gives a negative difference and fails too.
    if (!(previous.actual_voltage - current.actual_voltage < kLeastFall)) return ok_status();
    return fail("电压反馈未随设定值正常变化：" + fixed_text(previous.set_voltage, 2) + " → " +
                fixed_text(current.set_voltage, 2) + " V，实测 " + fixed_text(previous.actual_voltage, 3) + " → " +
                fixed_text(current.actual_voltage, 3) + " V；请检查固件电压上限和供电接线");
  }

  void report(std::size_t completed, const VoltageSample& sample) {
    // The channel is optional; without one the run goes on silently.
    if (!channel_) return;
    const VoltageSampleProgress progress{completed, sample};
    (void)channel_->send(json_write::compact(strict_json::write(progress)));  // a lost page does not stop the run
  }

  const ProgrammerDevice& programmer_;
  std::string_view protocol_;
  const std::atomic<bool>& cancel_;
  const ChannelPtr& channel_;
  const SupplyToolRunner& run_tool_;
  Clock& clock_;
};

}  // namespace

const strict_json::Record<VoltageSampleProgress>& json_record(strict_json::Tag<VoltageSampleProgress>) {
  using R = VoltageSampleProgress;
  // The record is built on the first call and shared by later ones; initialisation of a local
  // static is thread-safe.
  static const auto record =
      strict_json::Record<R>("VoltageSampleProgress").required("completed", &R::completed).required("sample", &R::sample);
  return record;
}

std::vector<std::string> build_release_target_args(std::string_view endpoint) {
  return {"-C", avrdude_conf_path(), "-c", "stk500icsp", "-P", std::string(endpoint), "-x", "release-target"};
}

Result<VoltageCalibration> run_calibrate_target_voltage(const ProgrammerDevice& programmer, std::string_view protocol,
                                                        const std::atomic<bool>& cancel, const ChannelPtr& samples,
                                                        const CalibrationRunEnvironment& environment) {
  // A blank serial is refused before the claim and the first tool run, because the finished
  // calibration carries it.
  if (text::is_blank(programmer.serial_number)) return fail(kNoSerial);
  const SupplyToolRunner run_tool = environment.run_tool ? environment.run_tool : SupplyToolRunner(default_tool_run);
  Clock& clock = environment.clock != nullptr ? *environment.clock : system_clock();
  // The claim is held from the first run to the release: the samples follow one another
  // closely, and another instance taking the programmer between two of them would drive a
  // supply this run has set to raw voltages. Each run's own claim only shares it.
  auto claim = claim_programmer_for_run(programmer);
  // When the claim fails, this run has not changed the supply yet, so it returns without a
  // release.
  if (!claim) return std::move(claim).take_error();

  // The result is kept rather than returned at once on failure, so that the release below also
  // follows a failed or cancelled sampling.
  auto calibration = SamplingRun(programmer, protocol, cancel, samples, run_tool, clock).sample_and_fit();
  // The release cannot be cancelled: a cancelled run must still switch the supply off.
  auto released = run_tool(build_release_target_args(programmer.endpoint), programmer.endpoint, nullptr);
  // Once the supply is released, the sampling result stands as it is, whether calibration or
  // error.
  if (released) return calibration;
  // Both steps failed: the sampling error comes first and the release error is appended, so
  // neither is lost.
  if (!calibration) return fail(calibration.error() + "；关闭供电失败，请断开目标：" + released.error());
  // Sampling succeeded but the supply may still be on. The calibration is given up for an error,
  // so that the user is told to disconnect the target.
  return fail("电压采样退出时关闭供电失败，请断开目标：" + released.error());
}

}  // namespace pelk
