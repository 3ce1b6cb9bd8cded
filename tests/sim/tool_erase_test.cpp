// Chip erase (-e), with the EEPROM kept by EESAVE (AVR) or "-x preserve-eeprom=1" (PelkB).

#include <algorithm>

#include "tool_sim_fixture.hpp"

namespace pelk::sim::test {
namespace {

// The pattern repeats from offset 0: {0xFF, 0x3F} wants 0xFF at even and 0x3F at odd offsets, the
// blank 14-bit word 0x3FFF with its low byte first. An empty region counts as erased; the pattern
// must not be empty.
bool erased_to(const Bytes& bytes, const Bytes& pattern) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != pattern[i % pattern.size()]) return false;
  }
  return true;
}

using ToolSimErase = ToolSimTest;

TEST_F(ToolSimErase, AvrEraseClearsFlashEepromAndLockButKeepsFuses) {
  // The lock byte starts away from 0xFF, so finding 0xFF afterwards proves that the erase reset
  // it.
  change_state([](SimState& s) { s.chip.memories["lock"] = {0xFC}; });
  const auto fuses = region("hfuse");
  const auto done = run(avr({"-e"}));
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(done.err.find("avrdude: erasing chip"), std::string::npos);
  EXPECT_TRUE(erased_to(region("flash"), {0xFF}));
  EXPECT_TRUE(erased_to(region("eeprom"), {0xFF}));
  EXPECT_EQ(region("lock"), Bytes{0xFF});
  EXPECT_EQ(region("hfuse"), fuses);
}

TEST_F(ToolSimErase, AvrEraseKeepsEepromWhenEesaveIsProgrammed) {
  // 0xD1 is 1101 0001 in binary; bit 3 is 0, and a fuse bit counts as programmed when it is 0.
  change_state([](SimState& s) { s.chip.memories["hfuse"] = {0xD1}; });  // EESAVE (bit 3) programmed
  const auto eeprom = region("eeprom");
  ASSERT_EQ(run(avr({"-e"})).exit_code, 0);
  EXPECT_EQ(region("eeprom"), eeprom);
  EXPECT_TRUE(erased_to(region("flash"), {0xFF}));
}

// The parameter is the value given to preserve-eeprom.
class ToolSimPicErase : public ToolSimTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ToolSimPicErase, PreserveEepromDecidesWhetherEepromSurvives) {
  const bool preserve = GetParam();
  seat("PIC16F886");
  // Low byte first, this is the word 0x3F84. It differs from the blank 0x3FFF, so the check on
  // config1 below can tell whether the erase reached it.
  change_state([](SimState& s) { s.chip.memories["config1"] = {0x84, 0x3F}; });
  const auto eeprom = region("eeprom");
  // Taken before the run, like the EEPROM, to compare with the state that the run leaves behind.
  const auto chip_id = state().chip.chip_id;
  const auto done = run(pic({"-F", "-e", "-x", std::string("preserve-eeprom=") + (preserve ? "1" : "0")}));
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_TRUE(erased_to(region("flash"), {0xFF, 0x3F}));
  EXPECT_TRUE(erased_to(region("userid"), {0xFF, 0x3F}));
  EXPECT_EQ(region("config1"), (Bytes{0xFF, 0x3F}));
  if (preserve) {
    EXPECT_EQ(region("eeprom"), eeprom);
  } else {
    EXPECT_TRUE(erased_to(region("eeprom"), {0xFF}));
  }
  EXPECT_EQ(state().chip.chip_id, chip_id) << "the device id is not erasable";
}

INSTANTIATE_TEST_SUITE_P(Preserve, ToolSimPicErase, ::testing::Bool());

}  // namespace
}  // namespace pelk::sim::test
