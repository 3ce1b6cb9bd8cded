// The ICSP chip-id exchange of the PelkB family, command by command as the back end sends it.

#include <gtest/gtest.h>

#include "device_test_support.hpp"
#include "sim/device/device_engine.hpp"

namespace pelk::sim::device {
namespace {

using testing::Bytes;
using testing::hex;

// Walks an engine through reading a chip id: sign on, select a device, enter programming mode,
// load an address, read the id and leave the mode. The order is part of the contract, since
// entering needs a selection and reading needs the mode to be active. The tests send the steps
// through one host, and look inside the engine's ICSP state where the answer alone does not show
// the effect. Removing the chip id from the store, or setting knobs there, changes single steps
// while the others go on working.
Bytes select_device(std::uint8_t family, std::uint16_t index) {
  // The index goes low byte first, so 0x0123 is sent as 23 01.
  Bytes data{0xB6, family, static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8)};
  // Zeros fill the data up to 80 bytes.
  data.resize(80, 0x00);
  return data;
}

class SimDeviceIcspChipIdTest : public ::testing::Test {
 protected:
  // The chip id has to be in the state before the store is made from it, so the three objects are
  // created here in order of dependence.
  SimDeviceIcspChipIdTest() {
    auto state = testing::test_state();
    state.chip.chip_id = 0x2701;
    store = std::make_unique<MemoryStateStore>(state);
    engine = std::make_unique<DeviceEngine>(*store);
    host = std::make_unique<testing::TestHost>(*engine);
  }

  // Declared in this order so that destruction runs backwards: the host goes first and the store
  // last, after the engine that uses it.
  std::unique_ptr<MemoryStateStore> store;
  std::unique_ptr<DeviceEngine> engine;
  std::unique_ptr<testing::TestHost> host;
};

TEST_F(SimDeviceIcspChipIdTest, TheWholeExchangeAnswersTheChipIdLowByteFirst) {
  const auto sign_on = host->command(0x01);
  ASSERT_TRUE(sign_on);
  ASSERT_EQ(sign_on->size(), 2U + 9U);  // command, status, then the 9 bytes the read expects
  EXPECT_EQ((*sign_on)[2], 8);

  EXPECT_EQ(host->command(0x02, select_device(1, 0x0123)), hex("02 00"));
  EXPECT_EQ(engine->application().icsp().selection()->family, 1);
  EXPECT_EQ(engine->application().icsp().selection()->index, 0x0123);
  EXPECT_EQ(host->command(0x40, hex("00")), hex("40 00"));
  EXPECT_EQ(host->command(0x06, hex("00 00 40 0C")), hex("06 00"));
  // The stored id 0x2701 comes back as 01 27.
  EXPECT_EQ(host->command(0x4B), hex("4B 00 01 27"));
  EXPECT_EQ(host->command(0x41, hex("00")), hex("41 00"));
  EXPECT_FALSE(engine->application().icsp().active());
  // One number for each of the six commands sent above.
  EXPECT_EQ(host->sequence(), 6);
}

// Without a selection the answer is 82, not the C0 used for a chip id read outside programming
// mode.
TEST_F(SimDeviceIcspChipIdTest, ProgrammingModeNeedsASelectedDevice) {
  EXPECT_EQ(host->command(0x40, hex("00")), hex("40 82"));
}

// The read is tried before entering and again after leaving, so a mode that was never cleared
// would show in the last line.
TEST_F(SimDeviceIcspChipIdTest, ChipIdNeedsProgrammingMode) {
  EXPECT_EQ(host->command(0x02, select_device(1, 7)), hex("02 00"));
  EXPECT_EQ(host->command(0x4B), hex("4B C0"));
  EXPECT_EQ(host->command(0x40, hex("00")), hex("40 00"));
  EXPECT_EQ(host->command(0x41, hex("00")), hex("41 00"));
  EXPECT_EQ(host->command(0x4B), hex("4B C0"));
}

// A missing id does not stop selection or programming mode; only the read itself is refused.
TEST_F(SimDeviceIcspChipIdTest, AChipWithoutChipIdIsRefused) {
  ASSERT_TRUE(store->update([](SimState& s) { s.chip.chip_id.reset(); }));
  EXPECT_EQ(host->command(0x02, select_device(1, 7)), hex("02 00"));
  EXPECT_EQ(host->command(0x40, hex("00")), hex("40 00"));
  EXPECT_EQ(host->command(0x4B), hex("4B C0"));
}

// Two knobs act together on different commands. The refused read leaves the session usable, so
// leaving the mode still succeeds.
TEST_F(SimDeviceIcspChipIdTest, KnobsReachEachStepOfTheExchange) {
  testing::set_device_knobs(*store, {{"shortSignOn", true}, {"status", {{"4B", 0x81}}}});
  const auto sign_on = host->command(0x01);
  ASSERT_TRUE(sign_on);
  EXPECT_EQ(sign_on->size(), 2U + 8U);  // one byte short: the read's length check fails
  EXPECT_EQ(host->command(0x02, select_device(1, 7)), hex("02 00"));
  EXPECT_EQ(host->command(0x40, hex("00")), hex("40 00"));
  EXPECT_EQ(host->command(0x4B), hex("4B 81"));
  EXPECT_EQ(host->command(0x41, hex("00")), hex("41 00"));
}

TEST_F(SimDeviceIcspChipIdTest, TheSharedMismatchKnobChangesTheChipIdAnswered) {
  // This knob sits at the top level of the knobs, not under the device entry. 0x2701 xor 0x20 is
  // 0x2721, sent as 21 27.
  ASSERT_TRUE(store->update([](SimState& s) { s.knobs["chipIdMismatch"] = true; }));
  EXPECT_EQ(host->command(0x02, select_device(1, 7)), hex("02 00"));
  EXPECT_EQ(host->command(0x40, hex("00")), hex("40 00"));
  EXPECT_EQ(host->command(0x4B), hex("4B 00 21 27"));  // 0x2701 with bit 5 flipped, as the tool reports it
}

// The high byte of the index is missing. The refusal must leave no partial selection behind.
TEST_F(SimDeviceIcspChipIdTest, ATooShortDeviceSelectionIsRefused) {
  EXPECT_EQ(host->command(0x02, hex("B6 01 02")), hex("02 C0"));
  EXPECT_FALSE(engine->application().icsp().selection());
}

}  // namespace
}  // namespace pelk::sim::device
