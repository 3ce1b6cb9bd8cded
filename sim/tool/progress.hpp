#pragma once
// Progress bars and the faults that fire on them.
//
// A bar is printed as CR-terminated chunks ("Reading | ##### | 50% 0.10s\r"), the last one
// ended by LF, one chunk per step ("progressSteps", default 10), with "stepDelayMs" of sleep
// per step. The at-percent faults (signal, hang, timeout, WinUSB, write failure) fire once a
// bar reaches their percentage; "faultMemory" restricts them to one memory's bars.

#include <functional>
#include <string>

#include "common/result.hpp"
#include "knobs.hpp"
#include "tool_output.hpp"

namespace pelk::sim::tool {

/// Dies by `signal` (no core file). Never returns.
[[noreturn]] void die_by_signal(int signal);
/// Sleeps until killed. Never returns.
[[noreturn]] void hang_forever();

class Faults {
 public:
  Faults(const Knobs& knobs, ToolOutput& out) : knobs_(knobs), out_(out) {}

  /// The faults without a percentage that strike when the programmer is first talked to.
  Status at_connect();
  /// A write failure without a percentage, before `memory` is written.
  Status before_write(const std::string& memory);
  /// A signal death without a percentage, when the run is over.
  void at_end();
  /// Faults whose percentage a bar of `memory` has reached. `before_death` runs before a
  /// signal death or a hang, so that what was written so far is kept.
  Status at_progress(const std::string& memory, int percent, bool writing, const std::function<void()>& before_death);

 private:
  bool reached(const Fault& fault, const std::string& memory, int percent) const;
  /// The same time-out line again and again, as a tool prints it while it retries a programmer
  /// that no longer answers, then the tool's giving up.
  Status retry_until_giving_up(const char* where);

  const Knobs& knobs_;
  ToolOutput& out_;
};

class ProgressBar {
 public:
  ProgressBar(const Knobs& knobs, ToolOutput& out, Faults& faults, bool quiet)
      : knobs_(knobs), out_(out), faults_(faults), quiet_(quiet) {}

  /// Runs one bar over `memory`: `advance(fraction)` does the work up to that fraction
  /// (0 < fraction ≤ 1). A fault ends the bar early with its error.
  Status run(const std::string& label, const std::string& memory, bool writing,
             const std::function<void(double)>& advance, const std::function<void()>& before_death);

 private:
  const Knobs& knobs_;
  ToolOutput& out_;
  Faults& faults_;
  bool quiet_;
};

}  // namespace pelk::sim::tool
