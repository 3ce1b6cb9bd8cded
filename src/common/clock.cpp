/*
 * Supplies wall-clock milliseconds, steady time and sleeping through one shared clock object.
 */
#include "common/clock.hpp"

#include <thread>

namespace pelk {

std::uint64_t unix_millis_of(std::chrono::system_clock::time_point time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // A time before the epoch gives 0; the cast alone would wrap it to a huge value.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::uint64_t SystemClock::unix_millis() const {
  return unix_millis_of(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) {
  if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
}

Clock& system_clock() {
  // Built on the first call, even with several threads calling.
  static SystemClock clock;
  return clock;
}

}  // namespace pelk
