#pragma once
// A clock for tests: time moves only when the test (or a sleep) moves it.
//
// sleep_for() does not block: it records the requested duration, runs the sleep hook (where a
// test can, say, raise a cancel flag after the third poll) and then advances both the wall
// and the monotonic time by the duration. Threads: safe to use from any thread; the hook runs
// on the sleeping thread without the clock's lock held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "common/clock.hpp"

namespace pelk {

class ManualClock final : public Clock {
 public:
  /// Called from sleep_for() with the requested duration, before time advances.
  using SleepHook = std::function<void(std::chrono::nanoseconds)>;

  /// Starts at `unix_millis` on the wall clock and at an arbitrary monotonic point.
  explicit ManualClock(std::uint64_t unix_millis = 1'700'000'000'000) : wall_millis_(unix_millis) {}

  std::uint64_t unix_millis() const override {
    std::lock_guard lock(mutex_);
    return wall_millis_ + static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::milliseconds>(wall_extra_).count());
  }

  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + elapsed_;
  }

  void sleep_for(std::chrono::nanoseconds duration) override {
    SleepHook hook;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      hook = hook_;
    }
    if (hook) hook(duration);
    advance(duration);
  }

  /// Moves wall and monotonic time forward by `duration` (negative durations are ignored).
  void advance(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
    wall_extra_ += duration;
  }

  /// Sets the wall clock (it may jump back); the monotonic time is unchanged.
  void set_unix_millis(std::uint64_t unix_millis) {
    std::lock_guard lock(mutex_);
    wall_millis_ = unix_millis;
    wall_extra_ = std::chrono::nanoseconds::zero();
  }

  /// Installs the hook run by every later sleep_for().
  void on_sleep(SleepHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  /// The durations passed to sleep_for(), in call order.
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  /// Monotonic time passed since construction.
  std::chrono::nanoseconds elapsed() const {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t wall_millis_;
  std::chrono::nanoseconds wall_extra_{0};
  std::chrono::nanoseconds elapsed_{0};
  std::vector<std::chrono::nanoseconds> sleeps_;
  SleepHook hook_;
};

}  // namespace pelk
