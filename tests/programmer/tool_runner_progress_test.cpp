/*
 * Checks the arithmetic behind the progress of a run without a process or a real clock: chunks of
 * text and elapsed times are passed in by hand. chunk_percentage takes a number out of one chunk,
 * and RunProgressModel places it within the current region's share of the range from start to end.
 * A step comes back only when progress rises. The model remembers its region and last progress, so
 * the order of calls within a test matters.
 */
#include "programmer/tool_runner_progress.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

using std::chrono::milliseconds;

struct PercentCase {
  const char* chunk;
  std::optional<std::uint8_t> percentage;
};

// Only the first percent sign counts, so "% 20%" gives nothing. The number must not exceed 255:
// 255 is capped to 100, while 256 is refused. Leading zeros do no harm, however many there are.
TEST(ChunkPercentage, TakesTheDigitsDirectlyBeforeTheFirstPercentSign) {
  const PercentCase cases[] = {
      {"\rReading | ##### | 50% 0.10 s", 50},
      {"100%", 100},
      {"255%", 100},
      {"256%", std::nullopt},
      {"1000%", std::nullopt},
      {"050%", 50},
      {"0000000000000000007%", 7},
      {"50 %", std::nullopt},
      {"no percent", std::nullopt},
      {"% 20%", std::nullopt},
      {"x12%y 80%", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_percentage(c.chunk), c.percentage) << c.chunk;
}

const std::vector<std::string> kFlashEeprom = {"flash", "eeprom"};

TEST(RunProgress, PercentagesFillEachRegionsShare) {
  RunProgressModel model(kFlashEeprom, std::nullopt, std::nullopt, 10, 90);
  EXPECT_EQ(model.start().region, "flash");
  EXPECT_EQ(model.start().progress, 10);
  auto step = model.on_output("avrdude: processing -U flash:r:/tmp/x/flash.bin:r\n");
  EXPECT_FALSE(step);
  step = model.on_output("\rReading | ##### | 50% 0.10 s");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->progress, 30);  // round(0.25 * 80 + 10)
  EXPECT_EQ(step->region, "flash");
  step = model.on_output("\rReading | ########## | 100% 0.20 s");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->progress, 50);
  // Names the region in capitals and carries no percentage: the region changes, but there is no
  // step to send.
  step = model.on_output("Reading EEPROM memory ...\n");
  EXPECT_FALSE(step);
  EXPECT_EQ(model.current_region(), 1u);
  step = model.on_output("100%");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->progress, 90);  // a percentage of 100 on the last region reaches the end
  EXPECT_EQ(step->region, "eeprom");
}

// Eeprom at 40 % gives 50 + 0.4 * 50 = 70. Flash at 90 % would be 45, so nothing is sent although
// the region does go back to 0. The repeated 40 % gives 70 again, which is not higher and is
// dropped too.
TEST(RunProgress, ProgressNeverGoesBackAndIsNotSentTwice) {
  RunProgressModel model(kFlashEeprom, std::nullopt, std::nullopt, 0, 100);
  ASSERT_TRUE(model.on_output("Reading eeprom memory 40%"));
  EXPECT_EQ(model.last_progress(), 70);
  // Back to flash: its percentages now give less than what was sent.
  EXPECT_FALSE(model.on_output("-U flash:w:x.hex:i 90%"));
  EXPECT_EQ(model.current_region(), 0u);
  EXPECT_FALSE(model.on_output("Reading eeprom memory 40%"));
}

TEST(RunProgress, WeightsShareTheRunWhenUsable) {
  // With weights 3 and 1, flash owns three quarters of the range, so its 100 % gives 75.
  RunProgressModel weighted(kFlashEeprom, std::vector<std::uint64_t>{3, 1}, std::nullopt, 0, 100);
  EXPECT_EQ(weighted.on_output("Reading flash memory 100%")->progress, 75);
  // Wrong length or all zero: one weight per region.
  RunProgressModel wrong_length(kFlashEeprom, std::vector<std::uint64_t>{3}, std::nullopt, 0, 100);
  EXPECT_EQ(wrong_length.on_output("100%")->progress, 50);
  RunProgressModel all_zero(kFlashEeprom, std::vector<std::uint64_t>{0, 0}, std::nullopt, 0, 100);
  EXPECT_EQ(all_zero.on_output("100%")->progress, 50);
}

TEST(RunProgress, RoundsHalvesAwayFromZero) {
  const std::vector<std::string> one = {"flash"};
  RunProgressModel model(one, std::nullopt, std::nullopt, 0, 5);
  EXPECT_EQ(model.on_output("50%")->progress, 3);  // 2.5 rounds up
}

TEST(RunProgress, NoRegionsUseOneShare) {
  const std::vector<std::string> none;
  RunProgressModel model(none, std::nullopt, std::nullopt, 20, 60);
  EXPECT_FALSE(model.start().region);
  EXPECT_FALSE(model.finish().region);
  EXPECT_EQ(model.finish().progress, 60);
  // The whole range is one share: 0.5 * 40 + 20 = 40.
  auto step = model.on_output("50%");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->progress, 40);
  EXPECT_FALSE(step->region);
}

TEST(RunProgress, TimeDrivenProgressStaysBelowTheEnd) {
  RunProgressModel model(kFlashEeprom, std::nullopt, milliseconds(1000), 10, 90);
  ASSERT_TRUE(model.time_driven());
  EXPECT_EQ(model.on_time(milliseconds(500))->progress, 50);  // floor(0.5 * 80 + 10)
  EXPECT_FALSE(model.on_time(milliseconds(500)));
  // 0.99 * 80 + 10 is 89.2, rounded down to 89. The end itself is left to finish().
  EXPECT_EQ(model.on_time(std::chrono::hours(5))->progress, 89);  // 0.99 of the span, below 90
  EXPECT_FALSE(model.on_time(std::chrono::hours(50)));
  EXPECT_EQ(model.finish().progress, 90);
  EXPECT_EQ(model.finish().region, "eeprom");
}

TEST(RunProgress, TimeDrivenEdgeCases) {
  RunProgressModel absent(kFlashEeprom, std::nullopt, std::nullopt, 0, 100);
  EXPECT_FALSE(absent.time_driven());
  EXPECT_FALSE(absent.on_time(milliseconds(10'000)));
  RunProgressModel zero_expectation(kFlashEeprom, std::nullopt, milliseconds(0), 0, 100);
  // An expected time of zero counts as used up at once and gives the cap of 99.
  EXPECT_EQ(zero_expectation.on_time(milliseconds(0))->progress, 99);
  RunProgressModel zero_end(kFlashEeprom, std::nullopt, milliseconds(10), 0, 0);
  // With the end at 0 there is no value below it, so no step can be sent.
  EXPECT_FALSE(zero_end.on_time(milliseconds(100)));
}

}  // namespace
}  // namespace pelk
