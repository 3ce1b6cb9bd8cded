#pragma once
// Time as the rest of the system sees it, behind one interface so that waits and time stamps
// can be driven by a test (see common/manual_clock.hpp) instead of real time.
//
// Threads: every Clock may be used from any thread.

#include <chrono>
#include <cstdint>

namespace pelk {

class Clock {
 public:
  virtual ~Clock() = default;

  /// Wall-clock time as whole milliseconds since 1970-01-01 00:00 UTC; 0 while the clock is
  /// set before 1970. For stored and reported time stamps.
  virtual std::uint64_t unix_millis() const = 0;

  /// Monotonic time, for intervals and deadlines; never goes back.
  virtual std::chrono::steady_clock::time_point now() const = 0;

  /// Waits `duration` on the calling thread (a test clock advances its time instead).
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

/// The real clock: the system's wall clock, steady_clock and std::this_thread::sleep_for.
class SystemClock final : public Clock {
 public:
  std::uint64_t unix_millis() const override;
  std::chrono::steady_clock::time_point now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

/// The process's one real clock.
Clock& system_clock();

/// Whole milliseconds since the Unix epoch of `time`, 0 for a time before 1970.
std::uint64_t unix_millis_of(std::chrono::system_clock::time_point time);

}  // namespace pelk
