// The unified PIC configuration image: which regions it takes, how each touched word is
// prepared, the HEX text with and without the chip's own area, the refusals, and the HEX
// helpers it is made of.

#include "operations/config_images.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "operations/catalog_fixtures.hpp"
#include "support/file_text.hpp"
#include "support/intel_hex_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;
using testing_support::intel_hex_record;
using testing_support::intel_hex_text;
using testing_support::read_text;
using testing_support::TempDir;

// start is a byte offset inside the named region, not a chip address: config2 with start 1 is the
// high byte of its word, byte 3 of the configuration area.
PreparedRegion prepared(std::string id, Bytes bytes, std::uint64_t start = 0) {
  PreparedRegion p;
  p.region.id = std::move(id);
  p.region.start_address = start;
  p.region.enabled = true;
  p.bytes = std::move(bytes);
  return p;
}

/// The 14-bit test chip with a register on config1 that leaves bit 8 unimplemented and keeps
/// band-gap calibration in bits 12 and 13.
CatalogIndexEntry pic_with_registers() {
  auto entry = pic_entry();
  // 0x3EFF is the full 14-bit word 0x3FFF without bit 8, and 0x3000 marks bits 12 and 13. config2
  // gives no implemented mask, which counts as the whole word.
  entry.register_protections = {RegisterProtection{"config1", 0x2000, 0, 0x3EFF, 0x3000},
                                RegisterProtection{"config2", 0, 0, std::nullopt, 0}};
  return entry;
}

class ConfigHex : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "config.hex"; }

  // The result has three outcomes: an error, success with an empty optional when there is nothing
  // to program, or success with the image. Tests therefore check the outer result before the
  // optional.
  Result<std::optional<Bytes>> build(const CatalogIndexEntry& entry, const std::vector<PreparedRegion>& regions,
                                     std::optional<ByteView> baseline = std::nullopt) {
    return build_config_hex(entry, regions, baseline, path());
  }

 private:
  TempDir dir_{"pelk-config-images-"};
};

TEST_F(ConfigHex, NothingWithoutConfigurationRegions) {
  // A region called "config" is ignored here too, since the AVR platform has no unified
  // configuration image.
  const auto avr = build(avr_entry(), {prepared("lfuse", {0x62}), prepared("config", {0x01})});
  ASSERT_TRUE(avr) << avr.error();
  EXPECT_FALSE(*avr);
  // "confi" falls just short of the "config" prefix and is passed over, while "configX" in the
  // refusals below has the prefix and is an error.
  const auto pic = build(pic_entry(), {prepared("flash", {0x01, 0x00}), prepared("userid", {0x01, 0x00}),
                                       prepared("confi", {0x01})});
  ASSERT_TRUE(pic) << pic.error();
  EXPECT_FALSE(*pic);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ConfigHex, WithoutBaselineOnlyTheNamedBytesAreWritten) {
  const auto image = build(pic_entry(), {prepared("flash", {0x01, 0x00}), prepared("config2", {0x84, 0x3F})});
  ASSERT_TRUE(image) << image.error();
  ASSERT_TRUE(*image);
  // The image covers the whole area, with the unnamed config1 as the erased word 0x3FFF, low byte
  // first. The file holds just config2, at byte address 2: word 0x2008 lies one word after the
  // area's start at 0x2007.
  EXPECT_EQ(**image, (Bytes{0xFF, 0x3F, 0x84, 0x3F}));
  EXPECT_EQ(read_text(path()), intel_hex_text(0x0002, {0x84, 0x3F}));
}

TEST_F(ConfigHex, RegionsFollowInListOrderEachAsItsOwnBlock) {
  const auto image = build(pic_entry(), {prepared("config2", {0x84, 0x3F}), prepared("config1", {0x72, 0x3F})});
  ASSERT_TRUE(image) << image.error();
  // The image is ordered by address whatever the list order; only the blocks in the file follow
  // the list.
  EXPECT_EQ(**image, (Bytes{0x72, 0x3F, 0x84, 0x3F}));
  EXPECT_EQ(read_text(path()), intel_hex_record(2, {0x84, 0x3F}) + intel_hex_record(0, {0x72, 0x3F}) + ":00000001FF\n");
}

TEST_F(ConfigHex, PreparedWordsWithoutBaseline) {
  // Requested 0x0000: the unimplemented bit 8 and the calibration bits 12-13 become 1; bits
  // above the 14-bit word are 0 whatever was requested.
  // config2's register implements every bit of the word.
  const auto image = build(pic_with_registers(), {prepared("config1", {0x00, 0xC0}), prepared("config2", {0x00, 0xC0})});
  ASSERT_TRUE(image) << image.error();
  // config1 asks for 0xC000: bits 14 and 15 drop out, then 0x0100 and 0x3000 are set, giving
  // 0x3100, stored as 00 31. config2 has nothing to set and becomes 0x0000.
  EXPECT_EQ(**image, (Bytes{0x00, 0x31, 0x00, 0x00}));
  EXPECT_EQ(read_text(path()), intel_hex_record(0, {0x00, 0x31}) + intel_hex_record(2, {0x00, 0x00}) + ":00000001FF\n");
}

TEST_F(ConfigHex, WordsWithoutARegisterStayAsRequested) {
  const auto image = build(pic_entry(), {prepared("config1", {0x00, 0xC0})});
  ASSERT_TRUE(image) << image.error();
  // pic_entry() has no register facts, so even bits 14 and 15 of 0xC000 survive.
  EXPECT_EQ(**image, (Bytes{0x00, 0xC0, 0xFF, 0x3F}));
}

TEST_F(ConfigHex, PreparedWordsTakeCalibrationFromTheBaseline) {
  const Bytes baseline{0xFF, 0x0F, 0xFF, 0x3F};  // calibration bits 12-13 read as 0 on the chip
  const auto image = build(pic_with_registers(), {prepared("config1", {0x00, 0x00})}, ByteView(baseline));
  ASSERT_TRUE(image) << image.error();
  // Bit 8 still becomes 1, but bits 12 and 13 follow the chip's 0x0FFF and stay 0, giving 0x0100.
  // Without the baseline they would have been set.
  EXPECT_EQ(**image, (Bytes{0x00, 0x01, 0xFF, 0x3F}));
  // The whole area is listed, from the chip's own words.
  EXPECT_EQ(read_text(path()), intel_hex_text(0, {0x00, 0x01, 0xFF, 0x3F}));
}

TEST_F(ConfigHex, WithBaselineRecordsOfOnlyErasedWordsAreLeftOut) {
  const Bytes baseline{0x84, 0x3F, 0x00, 0x00};
  const auto image = build(pic_entry(), {prepared("config1", {0xFF, 0x3F}), prepared("config2", {0xFF, 0x3F})},
                           ByteView(baseline));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(**image, (Bytes{0xFF, 0x3F, 0xFF, 0x3F}));
  // Both words end up as 0x3FFF, so just the end record remains, although the image is still
  // returned in full. In the test above, the erased config2 stays listed because it shares a
  // record with a changed word.
  EXPECT_EQ(read_text(path()), ":00000001FF\n");
}

TEST_F(ConfigHex, AByteOfAWordIsWrittenAloneWithoutBaseline) {
  // The word is prepared as a whole, but only the byte the region names goes into the file.
  const auto image = build(pic_with_registers(), {prepared("config2", {0xF0}, 1)});
  ASSERT_TRUE(image) << image.error();
  // The byte 0xF0 laid over the erased word gives 0xF0FF, and cutting that to 14 bits gives
  // 0x30FF. The file gets 0x30, the prepared byte, not the requested one.
  EXPECT_EQ(**image, (Bytes{0xFF, 0x3F, 0xFF, 0x30}));
  EXPECT_EQ(read_text(path()), intel_hex_text(0x0003, {0x30}));
}

struct ConfigRefusal {
  const char* name;
  std::vector<PreparedRegion> regions;
  std::optional<Bytes> baseline;
  std::string error;
};

// Makes GoogleTest print a failing case by its name. It is found by argument-dependent lookup, so
// it has to stay in the namespace of ConfigRefusal.
void PrintTo(const ConfigRefusal& c, std::ostream* os) { *os << c.name; }

class ConfigHexRefusals : public ConfigHex, public ::testing::WithParamInterface<ConfigRefusal> {};

TEST_P(ConfigHexRefusals, WriteNoFile) {
  const ConfigRefusal& c = GetParam();
  std::optional<ByteView> baseline;
  // The view points into the test parameter, which outlives the call.
  if (c.baseline) baseline = ByteView(*c.baseline);
  const auto image = build(pic_entry(), c.regions, baseline);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), c.error);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// PastItsRegion would still fit the four-byte area but spill from config1 into config2. With kMax
// - 1, two bytes already wrap the end to 0; one byte ends at kMax and wraps once config2's area
// offset of 2 is added. Both must report the overflow, not a range error.
INSTANTIATE_TEST_SUITE_P(
    Regions, ConfigHexRefusals,
    ::testing::Values(
        ConfigRefusal{"PastItsRegion", {prepared("config1", {0x84, 0x3F}, 2)}, std::nullopt, "PelkB 配置区 config1 地址越界"},
        ConfigRefusal{"PastTheArea", {prepared("config2", {0x84, 0x3F, 0x00, 0x00}, 0)}, std::nullopt,
                      "PelkB 配置区 config2 地址越界"},
        // The later error is found after an earlier region was laid over: still no file.
        ConfigRefusal{"NoPlaceInTheArea",
                      {prepared("config1", {0x84, 0x3F}), prepared("configX", {0x84, 0x3F})},
                      std::nullopt,
                      "无法映射 PelkB 配置区 configX"},
        ConfigRefusal{"StartPlusLengthOverflows", {prepared("config2", {0x84, 0x3F}, kMax - 1)}, std::nullopt,
                      "PelkB 配置区 config2 地址溢出"},
        ConfigRefusal{"OffsetOverflows", {prepared("config2", {0x84}, kMax - 1)}, std::nullopt,
                      "PelkB 配置区 config2 地址溢出"},
        ConfigRefusal{"BaselineOfAnotherLength", {prepared("config1", {0x84, 0x3F})}, Bytes{0xFF, 0x3F},
                      "PelkB 配置区基线长度无效"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigHex, ReportsAFileThatCannotBeWritten) {
  // Called directly, because build() always writes to path(), whose folder exists.
  const auto image = build_config_hex(pic_entry(), std::vector<PreparedRegion>{prepared("config1", {0x84, 0x3F})},
                                      std::nullopt, path().parent_path() / "gone" / "config.hex");
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().starts_with("准备 PelkB 配置 HEX 失败：")) << image.error();
}

TEST(ConfigImagesOfTheCatalog, RegisterMasksComeFromTheCatalog) {
  // PIC12F675-like part: one configuration word, bits 9-11 unimplemented, band gap in 12-13.
  const CatalogIndexEntry* entry = resolve_device_entry("pelk1f647");
  ASSERT_NE(entry, nullptr);
  const auto masks = config_register_masks(*entry);
  ASSERT_EQ(masks.size(), 1U);
  EXPECT_EQ(masks[0].register_id, "config");
  EXPECT_EQ(masks[0].implemented_mask, 0x31FFU);
  EXPECT_EQ(masks[0].bg_mask, 0x3000U);

  TempDir dir("pelk-config-images-");
  const auto path = dir.path() / "config.hex";
  const std::vector<PreparedRegion> regions{prepared("config", {0x00, 0x00})};
  const auto programmed = build_config_hex(*entry, regions, std::nullopt, path);
  ASSERT_TRUE(programmed) << programmed.error();
  // A request of 0x0000 gets the unimplemented bits 0x0E00 and the calibration bits 0x3000 set:
  // 0x3E00.
  EXPECT_EQ(**programmed, (Bytes{0x00, 0x3E}));
  const Bytes chip{0xFF, 0x1F};
  const auto verified = build_config_hex(*entry, regions, ByteView(chip), path);
  ASSERT_TRUE(verified) << verified.error();
  // The chip reads 0x1FFF, so bit 12 is 1 and bit 13 is 0: 0x1000 with 0x0E00 gives 0x1E00.
  EXPECT_EQ(**verified, (Bytes{0x00, 0x1E}));
}

TEST(ConfigAreaHex, WholeAreaWithoutErasedRecords) {
  auto entry = pic_entry();
  Bytes area;
  for (int i = 0; i < 16; ++i) area.insert(area.end(), {0xFF, 0x3F});
  // Byte 20 is the low byte of word 10, in the second 16-byte record. The first record is all
  // erased and dropped; the second is kept whole, erased words included.
  area[20] = 0x84;
  const std::string expected = intel_hex_record(0x10, {area.begin() + 16, area.end()}) + ":00000001FF\n";
  EXPECT_EQ(config_area_hex(entry, area), expected);
}

}  // namespace
}  // namespace pelk
