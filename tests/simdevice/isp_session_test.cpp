// The STK500v2 ISP commands against the simulated AVR chip, in the forms Debian's avrdude
// sends them for an ATmega328PB.

#include <gtest/gtest.h>

#include "device_test_support.hpp"
#include "sim/device/device_engine.hpp"

namespace pelk::sim::device {
namespace {

using testing::Bytes;
using testing::hex;

// avrdude's ENTER_PROGMODE_ISP for the m328pb: poll value 0x53 at index 3.
const Bytes kEnterProgmode = hex("C8 64 19 20 00 53 03 AC 53 00 00");

// Builds the data of a program command: the byte count with its high byte first, the mode, six
// fixed parameter bytes, then the bytes to write. For 128 bytes it starts 00 80. The same layout
// serves flash (13) and EEPROM (15).
Bytes program_command(std::uint8_t mode, const Bytes& bytes) {
  Bytes data{static_cast<std::uint8_t>(bytes.size() >> 8), static_cast<std::uint8_t>(bytes.size()), mode,
             0x06, 0x40, 0x4C, 0x20, 0xFF, 0xFF};
  data.insert(data.end(), bytes.begin(), bytes.end());
  return data;
}

// Builds the answer to a memory read, which has a status byte on both sides of the data; checking
// only the first would miss the closing one.
Bytes read_answer(std::uint8_t command, const Bytes& bytes) {
  Bytes body{command, 0x00};
  body.insert(body.end(), bytes.begin(), bytes.end());
  body.push_back(0x00);
  return body;
}

// Each test starts with the chip already in programming mode, because memory and fuse commands are
// refused outside it. Commands go through the host, and their effect is checked in the store,
// independently of the read commands.
class SimDeviceIspTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so later failures are not mistaken
  // for faults in the command under test.
  void SetUp() override { ASSERT_EQ(host.command(0x10, kEnterProgmode), hex("10 00")); }

  // Returns a copy of the region as stored now; a copy taken before a write can serve as the
  // reference after it.
  Bytes memory(const std::string& region) { return store.load().value().chip.memories.at(region); }
  // Sends the address high byte first. Flash commands count it in 16-bit words, EEPROM commands in
  // bytes.
  void load_address(std::uint32_t address) {
    ASSERT_EQ(host.command(0x06, {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                  static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)}),
              hex("06 00"));
  }
  void chip_erase() { ASSERT_EQ(host.command(0x12, hex("0A 00 AC 80 00 00")), hex("12 00")); }

  // The store comes first because the engine is built on it and the host on the engine.
  MemoryStateStore store{testing::test_state()};
  DeviceEngine engine{store};
  testing::TestHost host{engine};
};

// The leading 04 selects which of the four SPI reply bytes is returned. In the instruction after
// it, the first two bytes tell the fuses apart: 50 00 is low, 58 08 high and 50 08 extended, while
// 58 00 reads the lock byte.
TEST_F(SimDeviceIspTest, ReadsSignatureFusesAndLockLikeTheChip) {
  EXPECT_EQ(host.command(0x1B, hex("04 30 00 00 00")), hex("1B 00 1E 00"));
  EXPECT_EQ(host.command(0x1B, hex("04 30 00 01 00")), hex("1B 00 95 00"));
  EXPECT_EQ(host.command(0x1B, hex("04 30 00 02 00")), hex("1B 00 16 00"));
  EXPECT_EQ(host.command(0x18, hex("04 50 00 00 00")), hex("18 00 62 00"));  // lfuse
  EXPECT_EQ(host.command(0x18, hex("04 58 08 00 00")), hex("18 00 D9 00"));  // hfuse
  EXPECT_EQ(host.command(0x18, hex("04 50 08 00 00")), hex("18 00 F7 00"));  // efuse
  EXPECT_EQ(host.command(0x1A, hex("04 58 00 00 00")), hex("1A 00 FF 00"));  // lock
  // SPI pass-through: the chip echoes the second byte third and answers in the fourth.
  EXPECT_EQ(host.command(0x1D, hex("04 04 00 50 00 00 00")), hex("1D 00 00 50 00 62 00"));
  // Sends four bytes but returns one, starting at reply index 3, so only the signature byte 95
  // appears between the two status bytes.
  EXPECT_EQ(host.command(0x1D, hex("04 01 03 30 00 01 00")), hex("1D 00 95 00"));
}

// Writing E2 over 62 sets a bit, which fuses allow. The lock byte goes to FC and stays there when
// FF is written, since FC and FF combine to FC; only a chip erase brings FF back.
TEST_F(SimDeviceIspTest, FuseWritesReplaceAndLockWritesOnlyClearBits) {
  EXPECT_EQ(host.command(0x17, hex("AC A0 00 E2")), hex("17 00 00"));
  EXPECT_EQ(host.command(0x17, hex("AC A8 00 DE")), hex("17 00 00"));
  EXPECT_EQ(memory("lfuse"), hex("E2"));
  EXPECT_EQ(memory("hfuse"), hex("DE"));
  EXPECT_EQ(host.command(0x18, hex("04 50 00 00 00")), hex("18 00 E2 00"));

  EXPECT_EQ(host.command(0x19, hex("AC E0 00 FC")), hex("19 00 00"));
  EXPECT_EQ(host.command(0x19, hex("AC E0 00 FF")), hex("19 00 00"));
  EXPECT_EQ(memory("lock"), hex("FC"));
  chip_erase();
  EXPECT_EQ(memory("lock"), hex("FF"));
  EXPECT_EQ(memory("lfuse"), hex("E2"));  // an erase leaves the fuses
}

// Each 128-byte write moves the address on by 64 words, so the second page lands at byte 256
// without a new address. The bytes at 127 and 384 stay erased, which shows that neither write
// spilled over.
TEST_F(SimDeviceIspTest, PagedFlashWritesFollowTheAutoIncrementingWordAddress) {
  chip_erase();
  EXPECT_EQ(memory("flash"), Bytes(32768, 0xFF));
  Bytes first(128), second(128);
  for (std::size_t i = 0; i < 128; ++i) {
    first[i] = static_cast<std::uint8_t>(i);
    second[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  load_address(0x80000040);  // word 64 = byte 128; bit 31 marks an extended address
  EXPECT_EQ(host.command(0x13, program_command(0xC1, first)), hex("13 00"));
  EXPECT_EQ(host.command(0x13, program_command(0xC1, second)), hex("13 00"));

  const auto flash = memory("flash");
  EXPECT_EQ(Bytes(flash.begin() + 128, flash.begin() + 256), first);
  EXPECT_EQ(Bytes(flash.begin() + 256, flash.begin() + 384), second);
  EXPECT_EQ(flash[127], 0xFF);
  EXPECT_EQ(flash[384], 0xFF);

  // The writes left the address past both pages, so it must be set back before reading. The count
  // 01 00 is 256 bytes and covers both.
  load_address(0x40);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(host.command(0x14, hex("01 00 20")), read_answer(0x14, both));
  load_address(0x40);  // reads move the address on as well
  EXPECT_EQ(host.command(0x14, hex("00 80 20")), read_answer(0x14, first));
  EXPECT_EQ(host.command(0x14, hex("00 80 20")), read_answer(0x14, second));
}

// Mode 41 lacks bit 7 and only fills the page buffer; C1 has it and commits the page. The address
// advances after the buffered half too, so the second 64 bytes follow the first, and both halves
// appear together.
TEST_F(SimDeviceIspTest, APageIsWrittenOnlyWhenTheWriteBitComes) {
  chip_erase();
  load_address(0);
  EXPECT_EQ(host.command(0x13, program_command(0x41, Bytes(64, 0x11))), hex("13 00"));
  EXPECT_EQ(memory("flash")[0], 0xFF);
  EXPECT_EQ(host.command(0x13, program_command(0xC1, Bytes(64, 0x22))), hex("13 00"));
  const auto flash = memory("flash");
  EXPECT_EQ(flash[0], 0x11);
  EXPECT_EQ(flash[64], 0x22);
}

// Programming without an erase ands the new value with the old one. The fourth pattern byte is 3 *
// 7 = 0x15, and with 0x0F it becomes 0x05.
TEST_F(SimDeviceIspTest, FlashWithoutEraseOnlyClearsBits) {
  const auto before = memory("flash");
  load_address(0);
  EXPECT_EQ(host.command(0x13, program_command(0xC1, Bytes(4, 0x0F))), hex("13 00"));
  const auto after = memory("flash");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i] & 0x0F) << i;
}

// The second write has to set bits again: under the flash rule 34 and FF would leave 34, not FF.
// The read begins one byte early and ends one late to show that the neighbours are still erased.
TEST_F(SimDeviceIspTest, EepromTakesNewValuesWithoutErase) {
  load_address(0x10);
  EXPECT_EQ(host.command(0x15, program_command(0xC1, hex("12 34 56 78"))), hex("15 00"));
  load_address(0x10);
  EXPECT_EQ(host.command(0x15, program_command(0xC1, hex("00 FF 00 FF"))), hex("15 00"));
  load_address(0x0F);
  EXPECT_EQ(host.command(0x16, hex("00 06 A0")), read_answer(0x16, hex("FF 00 FF 00 FF FF")));
}

// Word 16383 is byte 32766, so four bytes would end two past the 32768-byte flash. The write is
// refused as a whole, and the two bytes that would fit are not written either. The EEPROM case is
// the same with 1022 + 4 against 1024.
TEST_F(SimDeviceIspTest, WritesPastTheEndAreRefusedAndChangeNothing) {
  const auto before = memory("flash");
  load_address(16383);  // the last word
  EXPECT_EQ(host.command(0x13, program_command(0xC1, Bytes(4, 0x00))), hex("13 C0"));
  EXPECT_EQ(memory("flash"), before);
  load_address(1022);
  EXPECT_EQ(host.command(0x15, program_command(0xC1, Bytes(4, 0x00))), hex("15 C0"));
}

// The byte count a command announces must agree with the data that follows, and a read of zero
// bytes is refused. The last line has only three of the four address bytes.
TEST_F(SimDeviceIspTest, MalformedCommandsAreRefused) {
  EXPECT_EQ(host.command(0x13, hex("00 04 C1 06 40 4C 20 FF FF 00 00")), hex("13 C0"));  // 2 of 4 bytes
  EXPECT_EQ(host.command(0x14, hex("00 00 20")), hex("14 C0"));                          // nothing to read
  EXPECT_EQ(host.command(0x1D, hex("04 04 00 50 00")), hex("1D C0"));                    // 2 of 4 bytes
  EXPECT_EQ(host.command(0x06, hex("00 00 40")), hex("06 C0"));
}

// Both a read and a fuse write are tried after leaving, and the stored low fuse must still be 62.
TEST_F(SimDeviceIspTest, LeavingProgrammingModeEndsChipAccess) {
  EXPECT_EQ(host.command(0x11, hex("01 01")), hex("11 00"));
  EXPECT_EQ(host.command(0x14, hex("01 00 20")), hex("14 C0"));
  EXPECT_EQ(host.command(0x17, hex("AC A0 00 00")), hex("17 C0"));
  EXPECT_EQ(memory("lfuse"), hex("62"));
}

// A programmed fuse bit is 0: D9 with bit 3 cleared is D1. The flash is erased either way.
// Restoring D9 and erasing again clears the EEPROM, so the fuse alone made the difference.
TEST_F(SimDeviceIspTest, ChipEraseKeepsTheEepromWhileEesaveIsProgrammed) {
  load_address(0);
  EXPECT_EQ(host.command(0x15, program_command(0xC1, hex("12 34 56 78"))), hex("15 00"));
  EXPECT_EQ(host.command(0x17, hex("AC A8 00 D1")), hex("17 00 00"));  // hfuse bit 3 (EESAVE) = 0
  chip_erase();
  const auto kept = memory("eeprom");
  EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 4), hex("12 34 56 78"));
  EXPECT_EQ(memory("flash"), Bytes(32768, 0xFF));

  EXPECT_EQ(host.command(0x17, hex("AC A8 00 D9")), hex("17 00 00"));
  chip_erase();
  EXPECT_EQ(memory("eeprom"), Bytes(1024, 0xFF));
}

// The first read works without the region and without a loaded address, and returns erased bytes.
// The later write creates it at full size: 0x03FE is 1022, so the two bytes fill the last two
// places of 1024.
TEST(SimDeviceIspRegions, ARegionTheStateLacksStartsErasedAtTheCatalogSize) {
  auto state = testing::test_state();
  state.chip.memories.erase("eeprom");
  MemoryStateStore store(state);
  DeviceEngine engine(store);
  testing::TestHost host(engine);
  ASSERT_EQ(host.command(0x10, kEnterProgmode), hex("10 00"));
  EXPECT_EQ(host.command(0x16, hex("00 02 A0")), read_answer(0x16, hex("FF FF")));
  EXPECT_EQ(host.command(0x06, hex("00 00 03 FE")), hex("06 00"));
  EXPECT_EQ(host.command(0x15, program_command(0xC1, hex("AB CD"))), hex("15 00"));
  const auto eeprom = store.load().value().chip.memories.at("eeprom");
  ASSERT_EQ(eeprom.size(), 1024U);
  EXPECT_EQ(eeprom[1022], 0xAB);
  EXPECT_EQ(eeprom[1023], 0xCD);
}

// The chip echoes the 53 of the instruction AC 53, so a poll value of 54 cannot match and the mode
// is not entered. The flash read confirms that. The last request ends before its instruction bytes
// and is refused as well.
TEST(SimDeviceIspEnter, AFailedPollKeepsTheChipOutOfProgrammingMode) {
  MemoryStateStore store(testing::test_state());
  DeviceEngine engine(store);
  testing::TestHost host(engine);
  EXPECT_EQ(host.command(0x10, hex("C8 64 19 20 00 54 03 AC 53 00 00")), hex("10 C0"));
  EXPECT_EQ(host.command(0x14, hex("01 00 20")), hex("14 C0"));
  EXPECT_EQ(host.command(0x10, hex("C8 64 19 20 00 53")), hex("10 C0"));  // truncated
}

}  // namespace
}  // namespace pelk::sim::device
