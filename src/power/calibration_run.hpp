#pragma once
// The calibration sampling run: the programmer's supply is set, uncorrected, to each of the
// seven calibration set points from 6.0 V down to 3.0 V; at each the target VDD is polled
// until three readings in a row agree; every accepted point goes to the front end; the seven
// samples are fitted; and, once the programmer's serial number has been accepted, the run
// always ends by releasing the target, which switches the supply off.
//
// Timing per set point: one second of settling after the set run (40 sleeps of 25 ms), then
// read runs 150 ms apart (6 sleeps of 25 ms) until a steady window of three, at most 8 s
// after the set run. All waits go through the environment's clock, so tests drive time.
//
// Threads: a blocking-pool worker of the calibration's device operation; the cancel flag is
// only read (before each set point, before every sleep and inside every tool run).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "power/voltage_calibration.hpp"
#include "programmer/programmer_device.hpp"

namespace pelk {

/// Sent on the sample channel after each accepted set point.
struct VoltageSampleProgress {
  std::uint64_t completed = 0;  // samples taken so far, 1 to 7
  VoltageSample sample;         // the one just taken

  bool operator==(const VoltageSampleProgress&) const = default;
};

const strict_json::Record<VoltageSampleProgress>& json_record(strict_json::Tag<VoltageSampleProgress>);

/// One supply run: the tool's output, or an error text (run_voltage_command by default).
using SupplyToolRunner =
    std::function<Result<std::string>(const std::vector<std::string>& args, std::string_view endpoint,
                                      const std::atomic<bool>* cancel)>;

/// What the run talks to; tests put their own tool and clock in place.
struct CalibrationRunEnvironment {
  SupplyToolRunner run_tool;     // empty: run_voltage_command with its default options
  Clock* clock = nullptr;        // null: the system clock
};

/// Samples the programmer's supply and answers its calibration (serial number as listed,
/// the seven samples, the fit, `createdAt` from the clock after the fit). `samples` receives
/// one VoltageSampleProgress per accepted set point (a failed send is ignored; null sends
/// nothing). Errors are the texts of the run, joined with the release's error when that
/// fails too.
Result<VoltageCalibration> run_calibrate_target_voltage(const ProgrammerDevice& programmer, std::string_view protocol,
                                                        const std::atomic<bool>& cancel, const ChannelPtr& samples,
                                                        const CalibrationRunEnvironment& environment = {});

/// The release at the end of every run: "-C" conf "-c" "stk500icsp" "-P" endpoint "-x"
/// "release-target".
std::vector<std::string> build_release_target_args(std::string_view endpoint);

}  // namespace pelk
