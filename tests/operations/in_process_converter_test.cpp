// The conversion of AVR firmware in this process (the stock tool has no "dryrun"): which bytes
// of a HEX, BIN or ELF file make each memory's image, on the catalog's atmega328pb.

#include "operations/in_process_converter.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "catalog/catalog_lookup.hpp"
#include "support/intel_hex_text.hpp"

namespace pelk {
namespace {

using testing_support::intel_hex_record;

/// An extended linear address record for the upper 16 bits of `address`.
std::string upper_address(std::uint32_t address) {
  // Only the upper half is used; the low 16 bits must be given again in the data record that
  // follows.
  const unsigned upper = address >> 16;
  const unsigned sum = 0x02 + 0x04 + (upper >> 8) + (upper & 0xFF);
  char text[32];
  // The checksum makes all bytes of the record add up to 0 modulo 256: for 0x810000 the sum is
  // 0x87 and the checksum 0x79. The last mask keeps it at two digits when the sum's low byte is 0.
  std::snprintf(text, sizeof text, ":02000004%04X%02X\n", upper, (0x100 - (sum & 0xFF)) & 0xFF);
  return text;
}

const CatalogIndexEntry& m328pb() {
  const CatalogIndexEntry* entry = resolve_device_entry("pelk6f346b");
  // Throwing names the missing device and ends the test before a null entry is dereferenced.
  if (entry == nullptr) throw std::runtime_error("pelk6f346b is not in the catalog");
  return *entry;
}

class InProcessConversion : public testing::Test {
 protected:
  // Opens a fresh converter for each call. An empty result means that the file holds no image for
  // the region; an error fails the test here, so cases that expect one use the converter directly.
  std::optional<Bytes> convert(const std::string& content, FirmwareFormat format, const std::string& region) {
    auto converter = open_in_process_converter(m328pb(), as_bytes(content), format);
    EXPECT_TRUE(converter) << converter.error();
    auto image = (*converter)->convert(region);
    EXPECT_TRUE(image) << image.error();
    return image ? *image : std::nullopt;
  }

  /// A memory's image: erased everywhere but at the given bytes.
  static Bytes erased_but(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    // Erased memory reads 0xFF. Each given offset must be below the size, as it is not checked.
    Bytes image(size, 0xFF);
    for (const auto& [at, value] : bytes) image[at] = value;
    return image;
  }
};

TEST_F(InProcessConversion, CombinedHexSpaceGivesEachMemoryItsOwnBytes) {
  // The second record replaces byte 0 only, so 0x94 from the first stays at offset 1.
  const std::string hex = intel_hex_record(0x0000, {0x0C, 0x94}) + intel_hex_record(0x0000, {0x0D}) +  // later wins
                          upper_address(0x810000) + intel_hex_record(0x0002, {0x42}) +
                          upper_address(0x820000) + intel_hex_record(0x0001, {0xD9}) +
                          upper_address(0x830000) + intel_hex_record(0x0000, {0xFC}) + ":00000001FF\n";
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "flash"), erased_but(32768, {{0, 0x0D}, {1, 0x94}}));
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "eeprom"), erased_but(1024, {{2, 0x42}}));
  // The byte at 0x820001 belongs to hfuse alone, and a one-byte memory gives a one-byte image.
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "hfuse"), (Bytes{0xD9}));
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "lock"), (Bytes{0xFC}));
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "lfuse"), std::nullopt);  // nothing at 0x820000
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "efuse"), std::nullopt);
}

TEST_F(InProcessConversion, PlainFilesAreRelativeToTheMemoryAndMustFitIt) {
  // No record reaches the higher bases, so addresses count from the start of the requested memory;
  // 0x03FF is the last of EEPROM's 1024 bytes.
  const std::string eep = intel_hex_record(0x03FF, {0x5A}) + ":00000001FF\n";
  EXPECT_EQ(convert(eep, FirmwareFormat::Hex, "eeprom"), erased_but(1024, {{1023, 0x5A}}));
  const std::string beyond = intel_hex_record(0x0400, {0x5A}) + ":00000001FF\n";
  EXPECT_EQ(convert(beyond, FirmwareFormat::Hex, "eeprom"), std::nullopt);  // the tool refuses it
  // The explicit length fixes the content at two bytes; a BIN file fills the memory from offset 0.
  EXPECT_EQ(convert(std::string("\x01\x02", 2), FirmwareFormat::Bin, "eeprom"), erased_but(1024, {{0, 1}, {1, 2}}));
  // One byte more than EEPROM holds gives no image at all, not a truncated one.
  EXPECT_EQ(convert(std::string(1025, '\0'), FirmwareFormat::Bin, "eeprom"), std::nullopt);
}

TEST_F(InProcessConversion, FlashBeyondTheChipInTheCombinedSpaceIsAnError) {
  // Flash ends at 0x7FFF, so 0x8000 is the first address outside it. The record at 0x810000 makes
  // this a combined file, where the excess is an error instead of an empty result.
  const std::string hex = intel_hex_record(0x8000, {0x00}) + upper_address(0x810000) +
                          intel_hex_record(0x0000, {0x01}) + ":00000001FF\n";
  auto converter = open_in_process_converter(m328pb(), as_bytes(hex), FirmwareFormat::Hex);
  ASSERT_TRUE(converter);
  auto flash = (*converter)->convert("flash");
  ASSERT_FALSE(flash);
  EXPECT_EQ(flash.error(), "固件地址 0x8000 不属于当前器件的有效存储区");
  // The error concerns flash only; EEPROM from the same file still converts.
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "eeprom"), erased_but(1024, {{0, 0x01}}));
}

TEST_F(InProcessConversion, ARecordAcrossAMemoryEdgeGivesEachSideToItsMemory) {
  // One record from 0x80FFFE to 0x810001: its first two bytes lie below EEPROM (no memory of
  // the chip), the last two are EEPROM's first; one across the flash's end is an error named
  // at the first byte beyond it.
  const std::string hex = upper_address(0x80FFFE) + intel_hex_record(0xFFFE, {1, 2, 3, 4}) + ":00000001FF\n";
  // The record runs on past a 64 KiB boundary without a new address record: bytes 3 and 4 land at
  // 0x810000 and 0x810001.
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "eeprom"), erased_but(1024, {{0, 3}, {1, 4}}));
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "flash"), std::nullopt);
  // Bytes 1 and 2 fill 0x7FFE and 0x7FFF; byte 3 falls on 0x8000, the address the error has to
  // name.
  const std::string across_flash = intel_hex_record(0x7FFE, {1, 2, 3}) + upper_address(0x810000) +
                                   intel_hex_record(0x0000, {9}) + ":00000001FF\n";
  auto converter = open_in_process_converter(m328pb(), as_bytes(across_flash), FirmwareFormat::Hex);
  ASSERT_TRUE(converter);
  auto flash = (*converter)->convert("flash");
  ASSERT_FALSE(flash);
  EXPECT_EQ(flash.error(), "固件地址 0x8000 不属于当前器件的有效存储区");
}

TEST_F(InProcessConversion, LaterRunsOverwriteEarlierOnesAcrossRecords) {
  const std::string hex = intel_hex_record(0x0000, {1, 2, 3, 4}) + intel_hex_record(0x0002, {7}) +
                          intel_hex_record(0x0001, {8}) + ":00000001FF\n";
  // File order decides, not address order: 1 2 3 4 becomes 1 2 7 4, then 1 8 7 4.
  EXPECT_EQ(convert(hex, FirmwareFormat::Hex, "flash"), erased_but(32768, {{0, 1}, {1, 8}, {2, 7}, {3, 4}}));
}

TEST_F(InProcessConversion, FilesThatCannotBeReadHoldNothing) {
  // Unreadable content is no error, neither on opening nor on converting; the helper would fail
  // the test otherwise.
  EXPECT_EQ(convert("not an elf file", FirmwareFormat::Elf, "flash"), std::nullopt);
  EXPECT_EQ(convert(":zz\n", FirmwareFormat::Hex, "flash"), std::nullopt);
  EXPECT_EQ(convert(std::string(), FirmwareFormat::Bin, "flash"), std::nullopt);
}

TEST(CombinedSpace, BasesOfTheAvrMemories) {
  EXPECT_EQ(combined_space_base("flash"), 0x000000U);
  EXPECT_EQ(combined_space_base("eeprom"), 0x810000U);
  // The fuses share one base and differ by offset: efuse is at 2, as hfuse is at 1 in the combined
  // file above.
  EXPECT_EQ(combined_space_base("efuse"), 0x820002U);
  EXPECT_EQ(combined_space_base("lock"), 0x830000U);
  EXPECT_EQ(combined_space_base("signature"), 0x840000U);
  EXPECT_EQ(combined_space_base("usersig"), 0x850000U);
  // A memory without a place in the combined space has no base, which must stay distinct from
  // flash's base of 0.
  EXPECT_EQ(combined_space_base("config"), std::nullopt);
}

}  // namespace
}  // namespace pelk
