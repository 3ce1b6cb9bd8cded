/*
 * Checks how firmware regions are built from two kinds of input: address and byte pairs, and plain
 * byte blocks. Both builders return a result that holds either an error text or an optional
 * region, so the tests tell refused input from input that merely yields no region. The fixtures
 * supply a byte-wide AVR entry and a PIC entry with two-byte flash words. The last test covers the
 * step that turns PelkB EEPROM words into such pairs.
 */
#include "operations/region_builders.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "operations/catalog_fixtures.hpp"
#include "operations/region_data.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;

InspectFirmwareRequest request() {
  InspectFirmwareRequest r;
  r.source_id = "src-1";
  r.name = "app.hex";
  return r;
}

// The region's data must be valid base64, since the decoded value is dereferenced unchecked.
Bytes data_of(const FirmwareRegion& region) { return *base64_decode(region.data); }

TEST(RegionFromPairs, FillsGapsWithTheErasedValue) {
  // The end address is inclusive: 0x10 to 0x13 makes four bytes, and the two without a pair are
  // filled with 0xFF.
  auto built = region_from_pairs(avr_entry(), request(), "eeprom", {{0x10, 0x01}, {0x13, 0x02}});
  ASSERT_TRUE(built.ok()) << built.error();
  ASSERT_TRUE(*built);
  const FirmwareRegion& region = **built;
  EXPECT_EQ(region.start_address, 0x10U);
  EXPECT_EQ(region.end_address, 0x13U);
  EXPECT_EQ(region.size, 4U);
  EXPECT_EQ(data_of(region), (Bytes{0x01, 0xFF, 0xFF, 0x02}));
  EXPECT_EQ(region.source_id, "src-1");
  EXPECT_EQ(region.source_name, "app.hex");
  EXPECT_EQ(region.crc32, format_crc32_hex(data_of(region)));
  EXPECT_TRUE(region.enabled);
  EXPECT_FALSE(region.dangerous);
}

TEST(RegionFromPairs, LaterPairWinsAndValidLengthSkipsErasedTail) {
  // The explicit 0xFF at address 3 still extends the region to four bytes, but the valid length
  // ends after the last byte that is not erased, here 1.
  auto built = region_from_pairs(avr_entry(), request(), "flash", {{0, 0x01}, {0, 0x02}, {3, 0xFF}});
  ASSERT_TRUE(built.ok() && *built);
  EXPECT_EQ(data_of(**built), (Bytes{0x02, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ((*built)->valid_length, 1U);
}

struct PairsCase {
  const char* name;
  std::vector<HexPair> pairs;
  const char* message;
};

TEST(RegionFromPairs, RefusesPartialWordsMisalignedSpansAndOverflow) {
  // The first span, 0x10 to 0x13, is aligned and only the missing 0x12 spoils it, so words must be
  // checked one by one. In the last case the capacity of 4096 is 0x1000, and the message names the
  // last address, 0x1001.
  const PairsCase cases[] = {
      {"partial word", {{0x10, 1}, {0x11, 0}, {0x13, 0}}, "FLASH HEX 数据在地址 0x13 处只包含部分存储字"},
      {"single byte", {{0x10, 1}}, "FLASH 地址或长度未对齐存储字宽 2"},
      {"odd start", {{0x11, 1}, {0x12, 0}}, "FLASH 地址或长度未对齐存储字宽 2"},
      {"at capacity", {{0x1000, 1}, {0x1001, 0}}, "FLASH 地址 0x1001 超出当前槽位 4096 字节容量"},
  };
  for (const auto& c : cases) {
    auto built = region_from_pairs(pic_entry(), request(), "flash", c.pairs);
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(built.error(), c.message) << c.name;
  }
  // No pairs is no error: the outer result is ok and the optional inside it is empty.
  EXPECT_FALSE(*region_from_pairs(pic_entry(), request(), "flash", {}));
}

TEST(RegionFromPairs, WordRegionFillUsesTheWordPattern) {
  // Bytes 2 to 5 are missing, which is two words. Each is filled with the erased word 0x3FFF, low
  // byte first, so FF 3F and not FF FF.
  auto built = region_from_pairs(pic_entry(), request(), "flash", {{0, 0x34}, {1, 0x12}, {6, 0x00}, {7, 0x00}});
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(data_of(**built), (Bytes{0x34, 0x12, 0xFF, 0x3F, 0xFF, 0x3F, 0x00, 0x00}));
}

TEST(RegionFromBytes, DataRegionsLoseTheirErasedEdges) {
  EXPECT_FALSE(*region_from_bytes(avr_entry(), request(), "flash", Bytes(8, 0xFF)));
  // Only the outer 0xFF bytes are trimmed; the one at index 2 lies between data and stays, which
  // leaves addresses 1 to 3.
  auto built = region_from_bytes(avr_entry(), request(), "flash", Bytes{0xFF, 0x00, 0xFF, 0x12, 0xFF});
  ASSERT_TRUE(built.ok() && *built);
  EXPECT_EQ((*built)->start_address, 1U);
  EXPECT_EQ((*built)->end_address, 3U);
  EXPECT_EQ((*built)->size, 3U);
  EXPECT_EQ((*built)->valid_length, 3U);
  EXPECT_EQ(data_of(**built), (Bytes{0x00, 0xFF, 0x12}));
}

TEST(RegionFromBytes, FuseTakesTheFirstByteOnly) {
  auto built = region_from_bytes(avr_entry(), request(), "lfuse", Bytes{0x62, 0xD9});
  ASSERT_TRUE(built.ok() && *built);
  EXPECT_EQ(data_of(**built), Bytes{0x62});
  EXPECT_EQ((*built)->start_address, 0U);
  EXPECT_EQ((*built)->end_address, 0U);
  EXPECT_EQ((*built)->kind, "fuse");
  EXPECT_TRUE((*built)->enabled);
  EXPECT_FALSE(*region_from_bytes(avr_entry(), request(), "lfuse", Bytes{}));
  auto signature = region_from_bytes(avr_entry(), request(), "signature", Bytes{0x1E});
  ASSERT_TRUE(signature.ok() && *signature);
  // Unlike the fuse, a signature region starts out disabled.
  EXPECT_FALSE((*signature)->enabled);
}

TEST(RegionFromBytes, DataBeyondTheRegionIsRefused) {
  // Zeros are not erased bytes, so nothing is trimmed. The reported end is exclusive: 1100 is
  // 0x44C, one past the last byte.
  Bytes eeprom(1100, 0x00);
  auto built = region_from_bytes(avr_entry(), request(), "eeprom", eeprom);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "EEPROM 数据越界：器件容量 1024 字节，数据结束地址 0x44C");
}

TEST(PelkbEepromWords, LowBytesBecomeEepromBytes) {
  // Even offsets carry data and odd ones padding, so offset 2 becomes EEPROM address 1. Both 0x00
  // and 0xFF pass as padding.
  auto words = pelkb_eeprom_words({{0, 0x41}, {1, 0x00}, {2, 0x42}, {3, 0xFF}}, 0x4200);
  ASSERT_TRUE(words.ok()) << words.error();
  EXPECT_EQ(*words, (std::vector<HexPair>{{0, 0x41}, {1, 0x42}}));

  // Offset 5 is the high byte of the word at offset 4, hence 0x4200 + 4 in the message.
  auto missing_low = pelkb_eeprom_words({{5, 0x00}}, 0x4200);
  ASSERT_FALSE(missing_low.ok());
  EXPECT_EQ(missing_low.error(), "PelkB EEPROM HEX 地址 0x4204 缺少数据低字节");

  auto bad_padding = pelkb_eeprom_words({{0, 0x41}, {1, 0x12}}, 0x4200);
  ASSERT_FALSE(bad_padding.ok());
  EXPECT_EQ(bad_padding.error(), "PelkB EEPROM HEX 地址 0x4201 的填充高字节应为 0x00 或 0xFF");
}

}  // namespace
}  // namespace pelk
