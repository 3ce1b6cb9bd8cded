/*
 * Pins the byte-level rules for one region's image: what counts as erased, how far valid data
 * reaches, how reads are padded or cut, and how configuration words are masked and merged. The
 * catalog entry and region name select a descriptor that supplies the word width and implemented
 * bits. A name with no descriptor falls back to single bytes with 0xFF as the erased value. PIC
 * words take two bytes, low byte first. The tests share no state, so they can run in any order.
 */
#include "operations/region_data.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "operations/catalog_fixtures.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;

// Emits the low byte first, so 0x3FFF becomes FF 3F; the narrowing cast drops the upper half.
Bytes words(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (std::uint16_t v : values) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

Bytes repeated_word(std::uint16_t value, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return out;
}

TEST(ValidDataLength, PicFlashIgnoresBitsAboveTheImplementedOnes) {
  const auto entry = pic_entry();
  for (std::uint16_t erased : {0x3FFF, 0xFFFF}) {
    // 1948 programmed words make 3896 bytes and the 100 erased words add 200, giving 4096. Both
    // tails must give the same answer, because 0xFFFF masked to 14 bits is 0x3FFF.
    Bytes image = repeated_word(0x1234, 1948);
    const Bytes tail = repeated_word(erased, 100);
    image.insert(image.end(), tail.begin(), tail.end());
    ASSERT_EQ(image.size(), 4096U);
    EXPECT_EQ(valid_data_length(entry, "flash", image), 3896U) << std::hex << erased;
  }
  EXPECT_EQ(valid_data_length(entry, "flash", repeated_word(0x3FFF, 8)), 0U);
  // Not whole words: the full length.
  EXPECT_EQ(valid_data_length(entry, "flash", Bytes{0xFF, 0x3F, 0xFF}), 3U);
}

TEST(IsErasedLocation, UseridComparesEveryBitAndOthersOnlyImplementedBits) {
  const auto entry = pic_entry();
  EXPECT_TRUE(is_erased_location(entry, "userid", words({0x3FFF})));
  // For userid the erased value is the whole word 0x3FFF, so setting only the implemented bits is
  // not enough.
  EXPECT_FALSE(is_erased_location(entry, "userid", words({0x007F})));  // 7 implemented bits all set
  EXPECT_FALSE(is_erased_location(entry, "userid", words({0xFFFF})));
  EXPECT_TRUE(is_erased_location(entry, "flash", words({0xFFFF})));
  EXPECT_FALSE(is_erased_location(entry, "flash", words({0x3FFE})));
  EXPECT_FALSE(is_erased_location(entry, "flash", Bytes{0xFF}));  // not one whole location
  // Without a descriptor only 0xFF bytes are erased.
  EXPECT_TRUE(is_erased_location(entry, "undescribed", Bytes{0xFF, 0xFF}));
  // An empty image passes here because no byte differs from 0xFF, while a described region rejects
  // anything short of a full location.
  EXPECT_TRUE(is_erased_location(entry, "undescribed", Bytes{}));
  EXPECT_FALSE(is_erased_location(entry, "undescribed", Bytes{0xFE}));
}

TEST(MakeRegionSnapshot, ErasedEepromHasZeroValidLengthAndFullCrc) {
  const Bytes eeprom(64, 0xFF);
  const auto snapshot = make_region_snapshot(avr_entry(), "eeprom", eeprom);
  EXPECT_EQ(snapshot.label, "EEPROM");
  EXPECT_EQ(snapshot.kind, "eeprom");
  EXPECT_EQ(snapshot.size, 64U);
  EXPECT_EQ(snapshot.valid_length, 0U);
  // The checksum and the Base64 data cover all 64 bytes, not just the valid length, which is zero.
  EXPECT_EQ(snapshot.crc32, format_crc32_hex(eeprom));
  EXPECT_EQ(*base64_decode(snapshot.data), eeprom);
}

TEST(MakeRegionSnapshot, LabelKindAndCrcText) {
  const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // CBF43926 is the standard CRC-32 check value for the ASCII digits 1 to 9. An empty input gives
  // zero, still printed with eight digits.
  EXPECT_EQ(format_crc32_hex(digits), "CBF43926");
  EXPECT_EQ(format_crc32_hex(Bytes{}), "00000000");
  const auto config = make_region_snapshot(pic_entry(), "config1", words({0x3FE4}));
  EXPECT_EQ(config.label, "CONFIG1");
  EXPECT_EQ(config.kind, "config");
  EXPECT_EQ(make_region_snapshot(avr_entry(), "hfuse", Bytes{0xD9}).kind, "fuse");
}

TEST(DecodeRegionRead, PadsWithTheWordPatternAndCuts) {
  const auto entry = pic_entry();
  Bytes short_read = words({0x0001, 0x0002});
  ASSERT_TRUE(decode_region_read(entry, "flash", short_read, 8).ok());
  // The two words fill four of the eight bytes; the rest repeats FF 3F, so the padding reads back
  // as erased words and not as 0xFFFF.
  EXPECT_EQ(short_read, (Bytes{0x01, 0x00, 0x02, 0x00, 0xFF, 0x3F, 0xFF, 0x3F}));

  Bytes long_read(10, 0x11);
  ASSERT_TRUE(decode_region_read(entry, "flash", long_read, 6).ok());
  EXPECT_EQ(long_read.size(), 6U);

  // An odd length is refused before any padding, and the buffer keeps its 4095 bytes. Adding one
  // byte would have completed half a word with made-up data.
  Bytes odd(4095, 0);
  auto refused = decode_region_read(entry, "flash", odd, 4096);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "FLASH 读取长度未对齐存储字宽 2");
  EXPECT_EQ(odd.size(), 4095U);

  Bytes undescribed{0x01};
  ASSERT_TRUE(decode_region_read(entry, "undescribed", undescribed, 3).ok());
  EXPECT_EQ(undescribed, (Bytes{0x01, 0xFF, 0xFF}));
}

TEST(ErasedFillBytes, DescriptorWidthAndValue) {
  EXPECT_EQ(erased_fill_bytes(pic_entry(), "flash"), (Bytes{0xFF, 0x3F}));
  EXPECT_EQ(erased_fill_bytes(pic_entry(), "userid"), (Bytes{0xFF, 0x3F}));
  EXPECT_EQ(erased_fill_bytes(avr_entry(), "eeprom"), (Bytes{0xFF}));
  EXPECT_EQ(erased_fill_bytes(avr_entry(), "undescribed"), (Bytes{0xFF}));
  // This is a copy, and its first region is flash. Seventeen bits do not fit two bytes, so the
  // fill falls back to a single 0xFF.
  auto wide = pic_entry();
  wide.regions[0].implemented_bits = 17;  // wider than the location
  EXPECT_EQ(erased_fill_bytes(wide, "flash"), (Bytes{0xFF}));
}

TEST(CopyRingBytes, ContinuesThePatternFromTheOffset) {
  const Bytes pattern{0xFF, 0x3F};
  // Byte i of the half-open range comes from pattern[(offset + i) % 2]. With offset 1, indexes 0
  // to 2 pick 3F FF 3F; with offset 0, indexes 3 and 4 pick 3F FF.
  EXPECT_EQ(copy_ring_bytes(pattern, 1, 0, 3), (Bytes{0x3F, 0xFF, 0x3F}));
  EXPECT_EQ(copy_ring_bytes(pattern, 0, 3, 5), (Bytes{0x3F, 0xFF}));
  EXPECT_TRUE(copy_ring_bytes(pattern, 0, 5, 5).empty());
}

TEST(TrimErasedEdges, CutsErasedLocationsAtBothEnds) {
  // The result has two layers: the outer one carries an alignment error, and an empty inner one
  // means that nothing is programmed.
  auto none = trim_erased_edges(test::avr_entry(), "flash", Bytes(16, 0xFF));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  auto kept = trim_erased_edges(test::avr_entry(), "flash", Bytes{0xFF, 0x00, 0xFF, 0x12, 0xFF});
  ASSERT_TRUE(kept.ok() && *kept);
  EXPECT_EQ((*kept)->first, 1U);
  EXPECT_EQ((*kept)->second, (Bytes{0x00, 0xFF, 0x12}));

  // The first member is a byte offset, so dropping one erased word gives 2. The inner 0xFFFF stays
  // as it was: trimming neither masks words nor closes gaps.
  auto pic = trim_erased_edges(pic_entry(), "flash", words({0x3FFF, 0x0000, 0xFFFF, 0x1234, 0x3FFF}));
  ASSERT_TRUE(pic.ok() && *pic);
  EXPECT_EQ((*pic)->first, 2U);
  EXPECT_EQ((*pic)->second, words({0x0000, 0xFFFF, 0x1234}));

  auto odd = trim_erased_edges(pic_entry(), "flash", Bytes{0x00, 0x00, 0x00});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), "FLASH 数据长度未对齐存储字宽 2");

  auto undescribed = trim_erased_edges(pic_entry(), "undescribed", Bytes(5, 0xFF));
  ASSERT_TRUE(undescribed.ok());
  EXPECT_FALSE(*undescribed);
}

TEST(CheckRegionAlignment, WordRegionsNeedWholeWords) {
  EXPECT_TRUE(check_region_alignment(pic_entry(), "flash", 2, 4).ok());
  // Start and length are checked separately: 1 fails with a good length, and length 3 fails from a
  // good start.
  EXPECT_EQ(check_region_alignment(pic_entry(), "flash", 1, 4).error(), "FLASH 地址或长度未对齐存储字宽 2");
  EXPECT_EQ(check_region_alignment(pic_entry(), "userid", 0, 3).error(), "USERID 地址或长度未对齐存储字宽 2");
  EXPECT_TRUE(check_region_alignment(pic_entry(), "undescribed", 1, 3).ok());
}

TEST(MaskPicFlashWords, ClearsBitsAboveTheImplementedOnes) {
  Bytes image = words({0xFFFF, 0xC001});
  ASSERT_TRUE(mask_pic_flash_words(pic_entry(), "flash", image).ok());
  EXPECT_EQ(image, words({0x3FFF, 0x0001}));

  // Masking applies to PIC flash alone, so three EEPROM bytes pass despite their odd length.
  Bytes eeprom{0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(mask_pic_flash_words(pic_entry(), "eeprom", eeprom).ok());
  EXPECT_EQ(eeprom, (Bytes{0xFF, 0xFF, 0xFF}));
  Bytes avr{0xFF};
  EXPECT_TRUE(mask_pic_flash_words(avr_entry(), "flash", avr).ok());

  Bytes odd{0xFF, 0xFF, 0xFF};
  EXPECT_EQ(mask_pic_flash_words(pic_entry(), "flash", odd).error(), "PelkB flash 字宽或实现位数定义无效");
  // Removing the first region takes away the flash descriptor. That is an error even for a
  // well-formed image, not a reason to skip masking.
  auto without_flash = pic_entry();
  without_flash.regions.erase(without_flash.regions.begin());
  Bytes any{0, 0};
  EXPECT_EQ(mask_pic_flash_words(without_flash, "flash", any).error(), "PelkB flash 区域定义缺失");
}

TEST(ConfigRegionOffset, PositionInsideTheConfigurationArea) {
  EXPECT_EQ(config_region_offset(pic_entry(), "config1"), 0U);
  EXPECT_EQ(config_region_offset(pic_entry(), "config"), 0U);
  // Offsets count bytes, so the second two-byte word starts at 2. Zero is a real offset; an
  // unknown region gives an empty result instead.
  EXPECT_EQ(config_region_offset(pic_entry(), "config2"), 2U);
  EXPECT_FALSE(config_region_offset(pic_entry(), "config9"));
  EXPECT_FALSE(config_region_offset(pic_entry(), "flash"));
  EXPECT_FALSE(config_region_offset(avr_entry(), "config2"));
  EXPECT_TRUE(is_pic_config_region("pic", "config2"));
  EXPECT_FALSE(is_pic_config_region("pic", "confi"));
  EXPECT_FALSE(is_pic_config_region("avr", "config1"));
}

TEST(MergeConfigWord, UnimplementedBitsSetAndCalibrationBitsKept) {
  const auto entry = pic_entry();  // 14-bit configuration words
  // Each entry holds a name, an optional mask of implemented bits and a mask of calibration bits.
  // For config1, the 14-bit complement of 0x3EFF is 0x0100, the bit forced to 1 below. For
  // config2, the bits in 0x0180 come from the last argument, not from the requested value.
  const std::vector<ConfigRegisterMasks> registers{{"config1", 0x3EFF, 0}, {"config2", std::nullopt, 0x0180}};
  EXPECT_EQ(merge_config_word(entry, registers, 0, 0x0000, 0x0000), 0x0100);
  EXPECT_EQ(merge_config_word(entry, registers, 0, 0xFFFF, 0x0000), 0x3FFF);  // bits above 14 are 0
  EXPECT_EQ(merge_config_word(entry, registers, 2, 0x0000, 0x3FFF), 0x0180);
  EXPECT_EQ(merge_config_word(entry, registers, 2, 0x3E7F, 0x0000), 0x3E7F & ~0x0180);
  EXPECT_EQ(merge_config_word(entry, registers, 4, 0x1234, 0x0000), 0x1234);  // no register there
}

TEST(ConfigValueSnapshots, ByteCountFollowsTheRegionOrTheValue) {
  EXPECT_EQ(*base64_decode(config_register_value_snapshot(avr_entry(), "lfuse", 0xE2).data), Bytes{0xE2});
  // A value above 0xFF takes a second byte even in a one-byte fuse region, low byte first.
  EXPECT_EQ(*base64_decode(config_register_value_snapshot(avr_entry(), "lfuse", 0x1E2).data), (Bytes{0xE2, 0x01}));
  const auto pic = config_area_value_snapshot(pic_entry(), "config1", 0x3FE4);
  EXPECT_EQ(*base64_decode(pic.data), (Bytes{0xE4, 0x3F}));
  EXPECT_EQ(pic.size, 2U);
}

}  // namespace
}  // namespace pelk
