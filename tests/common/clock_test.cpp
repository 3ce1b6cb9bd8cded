/*
 * Checks the wall and monotonic time of the real clock, then the ManualClock that stands in for
 * it. Sleeping on a ManualClock returns at once, records the duration and moves both of its times
 * forward, so timing can be asserted exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/manual_clock.hpp"

namespace pelk {
namespace {

using namespace std::chrono_literals;

TEST(CommonClock, WallMillisAreZeroBefore1970) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_millis_of(system_clock::time_point{}), 0u);
  // The result is unsigned, so a time before 1970 has to be held at 0 or it would wrap to a huge
  // number.
  EXPECT_EQ(unix_millis_of(system_clock::time_point{} - 1h), 0u);
  EXPECT_EQ(unix_millis_of(system_clock::time_point{} + 1500ms + 999us), 1500u);
  EXPECT_EQ(unix_millis_of(system_clock::time_point{} + 1'700'000'000'000ms), 1'700'000'000'000u);
}

TEST(CommonClock, SystemClockIsTheRealOne) {
  Clock& clock = system_clock();
  EXPECT_GT(clock.unix_millis(), 1'600'000'000'000u);
  const auto before = clock.now();
  clock.sleep_for(0ns);
  // Two readings may be equal, hence GE and not GT.
  EXPECT_GE(clock.now(), before);
}

TEST(CommonManualClock, SleepsAdvanceTimeWithoutWaiting) {
  ManualClock clock(1'000);
  const auto start = clock.now();
  Clock& as_clock = clock;
  as_clock.sleep_for(35ms);
  as_clock.sleep_for(25ms);
  EXPECT_EQ(clock.now() - start, 60ms);
  EXPECT_EQ(clock.unix_millis(), 1'060u);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{35ms, 25ms}));
  clock.advance(1s);
  EXPECT_EQ(clock.elapsed(), 1060ms);
  clock.set_unix_millis(5);
  EXPECT_EQ(clock.unix_millis(), 5u);
  EXPECT_EQ(clock.now() - start, 1060ms);  // the wall clock jumped, monotonic time did not
}

TEST(CommonManualClock, HookRunsBeforeTimeMoves) {
  ManualClock clock;
  std::atomic<bool> cancel{false};
  int polls = 0;
  clock.on_sleep([&](std::chrono::nanoseconds) {
    // The hook sets cancel during the third sleep, but that sleep still counts: 3 times 30 ms
    // gives the 90 ms below.
    if (++polls == 3) cancel = true;
  });
  while (!cancel) clock.sleep_for(30ms);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(clock.elapsed(), 90ms);
}

TEST(CommonManualClock, SleepsFromSeveralThreadsAddUp) {
  ManualClock clock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) clock.sleep_for(1ms);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clock.elapsed(), 400ms);
  // A lost update between the threads would show in the sum or in this count of 4 times 100.
  EXPECT_EQ(clock.sleeps().size(), 400u);
}

}  // namespace
}  // namespace pelk
