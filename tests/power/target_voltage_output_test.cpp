/*
 * Runs the supply's output parser on fixed texts, without starting a tool. Each case pairs an
 * output with the reading expected from it, or with none when no line yields a number.
 */
#include <gtest/gtest.h>

#include "power/target_supply.hpp"

namespace pelk {
namespace {

// A labelled line without a number is passed over and does not end the search: in the case with
// three lines, "n/a" is skipped, 3.3 is taken and the later 5.0 is ignored.
TEST(ParseTargetVoltageOutput, FirstLineWithANumberWins) {
  const struct {
    const char* output;
    std::optional<float> expected;
  } cases[] = {
      {"Vtarget         : 4.98 V\n", 4.98F},
      {"Target pin VDD value read as 3.30V\r\n", 3.30F},
      {"target voltage value read as = 5.01 v\n", 5.01F},
      {"vtarget: n/a\n", std::nullopt},
      {"vtarget: n/a\nVtarget : 3.3 V\nVtarget : 5.0 V\n", 3.3F},
      {"nothing here\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_target_voltage_output(c.output), c.expected) << c.output;
}

}  // namespace
}  // namespace pelk
