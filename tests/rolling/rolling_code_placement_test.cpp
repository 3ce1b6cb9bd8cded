/*
 * Tests how a rolling code value is rendered to bytes, placed in a region of device memory, or
 * refused with an exact message. Most cases are table rows built by `placed` or `refused` from a
 * device entry, a profile and a value, and one parameterized test runs them all through
 * `encode_rolling_code_storage`. Plain tests then check the complete allocation record, the choice
 * among regions, and the raw-mode and OSCCAL checks called directly. Several rows break more than
 * one rule at once, so their expected message also fixes the order in which the checks run.
 */
#include "rolling/rolling_code_placement.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog_lookup.hpp"
#include "operations/catalog_fixtures.hpp"
#include "rolling/rolling_test_support.hpp"

namespace pelk {
namespace {

using rolling_test::binary;

// Devices of the embedded catalog: a 12-bit PelkB core with its OSCCAL word at the top of
// flash, a 14-bit PelkB device that can read its program memory back, and a PelkA device.
CatalogIndexEntry catalog_entry(const char* id) {
  // An unknown id is recorded as a non-fatal failure and an empty entry is returned, because the
  // fatal ASSERT macros cannot be used in a function that returns a value.
  const CatalogIndexEntry* entry = resolve_device_entry(id);
  EXPECT_NE(entry, nullptr) << id;
  return entry != nullptr ? *entry : CatalogIndexEntry{};
}
CatalogIndexEntry pic12() { return catalog_entry("pelk0f218"); }    // flash 256 words, OSCCAL 255
CatalogIndexEntry pic14() { return catalog_entry("pelk1f1840"); }   // eeprom at 0xF000, userid at 0x8000
CatalogIndexEntry avr() { return catalog_entry("pelk6f346b"); }     // eeprom 1024 bytes
CatalogIndexEntry pic_fixture() { return test::pic_entry(); }      // 14-bit, no program memory read-back

// The result points into `entry.regions`, so a case can alter one field in place. It goes stale if
// the region list is resized, and it is null for an absent id, so callers that dereference it at
// once must name a region the entry has.
CatalogRegionInfo* find_region(CatalogIndexEntry& entry, const char* id) {
  for (auto& region : entry.regions) {
    if (region.id == id) return &region;
  }
  return nullptr;
}

// Builds a profile that varies only in memory, start address, encoding and flash mode. The value
// to encode is passed separately, so `start_value` does not set the expected bytes. The fixed id
// and revision reappear in the allocation test's expected record and must change together with it.
RollingCodeProfile profile(const char* memory, std::uint64_t start, RollingCodeEncoding encoding,
                           const char* mode = "retlw") {
  RollingCodeProfile p;
  p.schema_version = 1;
  p.id = "task-1";
  p.chip_id = "chip";
  p.enabled = true;
  p.memory = memory;
  p.start_address = start;
  p.start_value = "1";
  p.increment = "1";
  p.total_count = "10";
  p.used_count = "0";
  p.revision = 4;
  p.encoding = std::move(encoding);
  p.pic_flash_mode = mode;
  return p;
}

struct PlacementCase {
  const char* name;
  // A function rather than a stored entry, so each run gets its own copy to modify. Lambdas
  // without captures convert to this type, which is how rows supply altered entries.
  CatalogIndexEntry (*entry)();
  RollingCodeProfile profile;
  RollingValue value;
  // Expected placement, or `error` when it is set.
  const char* address_unit;
  const char* storage_hex;
  // Counted in bytes from the start of the region, not from address zero: EEPROM address 0xF010 in
  // a region that starts at 0xF000 gives 0x10.
  std::uint64_t byte_offset;
  const char* error = nullptr;
};

// Leaves out the last member, so `error` keeps its null default and the test takes the success
// path.
PlacementCase placed(const char* name, CatalogIndexEntry (*entry)(), RollingCodeProfile p, RollingValue value,
                     const char* unit, const char* storage, std::uint64_t offset) {
  return {name, entry, std::move(p), value, unit, storage, offset};
}

// The blank placement fields are never compared, since the test returns as soon as it has checked
// the error text.
PlacementCase refused(const char* name, CatalogIndexEntry (*entry)(), RollingCodeProfile p, RollingValue value,
                      const char* error) {
  return {name, entry, std::move(p), value, "", "", 0, error};
}

// Empty fixture that only carries the parameter type; both instantiations below feed the same test
// body.
class EncodeStorage : public testing::TestWithParam<PlacementCase> {};

TEST_P(EncodeStorage, PlacesOrRefuses) {
  const PlacementCase& c = GetParam();
  // Calling `entry()` here keeps the catalog lookup and its failure report inside the running
  // test.
  auto placement = encode_rolling_code_storage(c.entry(), c.profile, c.value);
  if (c.error != nullptr) {
    // The marker text turns an unexpected success into an ordinary string mismatch, and avoids
    // reading an error from a result that holds a placement.
    EXPECT_EQ(placement ? std::string("<placed>") : placement.error(), c.error);
    return;
  }
  ASSERT_TRUE(placement.ok()) << placement.error();
  EXPECT_EQ(placement->allocation.address_unit, c.address_unit);
  EXPECT_EQ(placement->allocation.storage_hex, c.storage_hex);
  // The raw bytes are held to the same text as `storage_hex`, so the reported hex and the data to
  // be written cannot drift apart.
  EXPECT_EQ(hex_bytes_text(placement->storage), c.storage_hex);
  EXPECT_EQ(placement->byte_offset, c.byte_offset);
  // A word location takes two storage bytes and a byte location one, so "12 34 AB 34" must report
  // two locations. Wrapping "word" in a string compares the text instead of pointers.
  EXPECT_EQ(placement->allocation.location_count * (c.address_unit == std::string("word") ? 2 : 1),
            placement->storage.size());
}

// Byte regions store the payload unchanged, one byte per location. The range end is exclusive:
// four bytes from 1020 end exactly at 1024 and fit, while from 1021 they would reach 1025.
INSTANTIATE_TEST_SUITE_P(
    ByteRegions, EncodeStorage,
    testing::Values(
        placed("AvrEepromLastFourBytes", avr, profile("eeprom", 1020, binary(4, "little")), 0x12345678, "byte",
               "78 56 34 12", 1020),
        refused("AvrEepromOneLocationFurther", avr, profile("eeprom", 1021, binary(4, "little")), 1,
                "滚码超出 EEPROM 地址范围"),
        placed("AvrFlashBytes", avr, profile("flash", 0x100, binary(2)), 0x12AB, "byte", "12 AB", 0x100),
        refused("AvrUserid", avr, profile("userid", 0, binary(1)), 1, "USERID 滚码仅支持 PelkB 器件"),
        refused("MemoryCaseMatters", avr, profile("Flash", 0, binary(1)), 1,
                "滚码目标存储区必须是 Flash、EEPROM 或 USERID"),
        refused("MemoryUpperCase", pic14, profile("EEPROM", 0, binary(1)), 1,
                "滚码目标存储区必须是 Flash、EEPROM 或 USERID"),
        placed("PicEepromIsBytes", pic14, profile("eeprom", 0xF010, binary(2)), 0x12AB, "byte", "12 AB", 0x10),
        refused("StartBelowRegion", pic14, profile("eeprom", 0xEFFF, binary(1)), 1, "滚码起始地址低于当前存储区范围"),
        placed("OsccalListIgnoredOutsideFlash",
               [] {
                 auto entry = pic_fixture();
                 // These addresses overlap the two EEPROM bytes written at 0 and 1, so a
                 // successful placement shows that the list applies to flash only.
                 entry.osccal_word_addresses = {0, 1, 2};
                 return entry;
               },
               profile("eeprom", 0, binary(2)), 0x0102, "byte", "01 02", 0),
        refused("RenderErrorPassesThrough", avr, profile("eeprom", 0, binary(1)), 256, "滚码值无法放入 1 字节"),
        refused("ByteRegionWithWords",
                [] {
                  auto entry = avr();
                  // Only the location size is changed here and only the unit in the next row,
                  // which shows that either one alone is enough for the refusal.
                  find_region(entry, "eeprom")->bytes_per_location = 2;
                  return entry;
                },
                profile("eeprom", 0, binary(1)), 1, "当前存储区不支持按字节写入滚码"),
        refused("ByteRegionCountedInWords",
                [] {
                  auto entry = avr();
                  find_region(entry, "eeprom")->address_unit = "word";
                  return entry;
                },
                profile("eeprom", 0, binary(1)), 1, "当前存储区不支持按字节写入滚码")),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// Each payload byte fills one word, stored low byte first. In RETLW mode 0x12 becomes 0x3412 on a
// 14-bit core and 0x0812 on a 12-bit one, while raw mode leaves the high byte zero. Offsets double
// the distance from the region start, so 0x8001 in USERID gives (0x8001 - 0x8000) * 2 = 2. With
// OSCCAL at 255, two words from 253 end at 254 and pass, but from 254 they cover it. Starting at
// 255 also runs past the 256 words, yet the OSCCAL message wins.
INSTANTIATE_TEST_SUITE_P(
    WordRegions, EncodeStorage,
    testing::Values(
        placed("Retlw14Bit", pic_fixture, profile("flash", 0x10, binary(2)), 0x12AB, "word", "12 34 AB 34", 0x20),
        placed("Raw14Bit", pic14, profile("flash", 0x10, binary(2), "raw"), 0x12AB, "word", "12 00 AB 00", 0x20),
        placed("Retlw12Bit", pic12, profile("flash", 0, binary(1)), 0x12, "word", "12 08", 0),
        placed("ByteOffsetIsTwiceTheLocation", pic_fixture, profile("flash", 0x3F0, binary(1)), 0xFF, "word",
               "FF 34", 0x7E0),
        placed("UseridRaw", pic14, profile("userid", 0x8001, binary(2), "raw"), 0x12AB, "word", "12 00 AB 00", 2),
        refused("UseridRetlw", pic14, profile("userid", 0x8000, binary(2)), 1, "PelkB USERID 仅支持原始数据访问方式"),
        refused("UseridPastItsFourWords", pic14, profile("userid", 0x8001, binary(4), "raw"), 1,
                "滚码超出 USERID 地址范围"),
        refused("RawWithoutReadBack", pic_fixture, profile("flash", 0, binary(1), "raw"), 1,
                "当前型号尚未支持原始数据 Flash 滚码，请使用 RETLW"),
        refused("FlashModeCaseMatters", pic14, profile("flash", 0, binary(1), "RETLW"), 1, "PelkB Flash 滚码写入方式无效"),
        refused("OsccalAtTheLastLocation", pic12, profile("flash", 254, binary(2)), 1,
                "滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址"),
        placed("OsccalJustPastTheRange", pic12, profile("flash", 253, binary(2)), 0xABCD, "word", "AB 08 CD 08", 506),
        refused("OsccalReportedBeforeTheRange", pic12, profile("flash", 255, binary(2)), 1,
                "滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址"),
        refused("AddressOverflow", pic_fixture, profile("flash", std::numeric_limits<std::uint64_t>::max(), binary(1)),
                1, "滚码地址溢出"),
        refused("FlashPastItsEnd", pic_fixture, profile("flash", 2047, binary(2)), 1, "滚码超出 FLASH 地址范围"),
        refused("FlashStoredAsBytes",
                [] {
                  auto entry = pic_fixture();
                  find_region(entry, "flash")->bytes_per_location = 1;
                  return entry;
                },
                profile("flash", 0, binary(1)), 1, "PelkB Flash / USERID 字宽定义无效"),
        refused("FlashOfSixteenBits",
                [] {
                  auto entry = pic_fixture();
                  // Two bytes per location are not enough by themselves; the implemented width is
                  // checked as well.
                  find_region(entry, "flash")->implemented_bits = 16;
                  return entry;
                },
                profile("flash", 0, binary(1)), 1, "PelkB Flash / USERID 字宽定义无效"),
        // The word layout is judged before the flash mode.
        refused("LayoutBeforeMode",
                [] {
                  auto entry = pic_fixture();
                  // This fixture cannot read program memory back, so raw mode would be refused
                  // too. Getting the width message shows which check ran first.
                  find_region(entry, "flash")->implemented_bits = 8;
                  return entry;
                },
                profile("flash", 0, binary(1), "raw"), 1, "PelkB Flash / USERID 字宽定义无效"),
        // Rendering comes before the word path's checks.
        refused("RenderBeforeMode", pic_fixture, profile("flash", 0, binary(1), "raw"), 300, "滚码值无法放入 1 字节")),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(EncodeStorage, AllocationCarriesTheProfileAndTheRenderedValue) {
  // 4660 is 0x1234, which is padded to six digits and prefixed to give "SN-001234". Its nine
  // characters take nine byte locations starting at 8, while `value` stays in decimal.
  RollingCodeEncoding text{RollingCodeEncoding::Text{"SN-", "", 16, 6}};
  auto placement = encode_rolling_code_storage(avr(), profile("eeprom", 8, text), 4660);
  ASSERT_TRUE(placement.ok()) << placement.error();
  RollingCodeAllocation expected;
  expected.profile_id = "task-1";
  expected.revision = 4;
  expected.value = "4660";
  expected.display_value = "SN-001234";
  expected.payload_hex = "53 4E 2D 30 30 31 32 33 34";
  expected.storage_hex = "53 4E 2D 30 30 31 32 33 34";
  expected.memory = "eeprom";
  expected.address_unit = "byte";
  expected.start_address = 8;
  expected.location_count = 9;
  EXPECT_EQ(placement->allocation, expected);
  EXPECT_EQ(placement->byte_offset, 8U);
}

TEST(EncodeStorage, WordPlacementCountsOneLocationPerPayloadByte) {
  // Little-endian order reverses the payload bytes but not the display value. The payload hex is
  // taken before the RETLW high bytes are added, so four payload bytes become eight storage bytes
  // in four locations.
  auto placement = encode_rolling_code_storage(pic14(), profile("flash", 0x20, binary(4, "little")), 0x0A0B0C0D);
  ASSERT_TRUE(placement.ok()) << placement.error();
  EXPECT_EQ(placement->allocation.payload_hex, "0D 0C 0B 0A");
  EXPECT_EQ(placement->allocation.storage_hex, "0D 34 0C 34 0B 34 0A 34");
  EXPECT_EQ(placement->allocation.location_count, 4U);
  EXPECT_EQ(placement->allocation.display_value, "0x0A0B0C0D");
  EXPECT_EQ(placement->allocation.start_address, 0x20U);
}

// ---- region selection ----

TEST(SelectRegion, FirstWritableRegionOfTheIdInCatalogOrder) {
  auto entry = test::avr_entry();
  auto first = test::region("eeprom", 64, 1, 8, 255, 0);
  // The first match by id is not writable and must be skipped; the third is writable but comes too
  // late in the list.
  first.writable = false;
  auto second = test::region("eeprom", 32, 1, 8, 255, 0x40);
  auto third = test::region("eeprom", 16, 1, 8, 255, 0x80);
  entry.regions = {first, second, third};
  auto region = select_rolling_code_region(entry, "eeprom");
  ASSERT_TRUE(region.ok()) << region.error();
  EXPECT_EQ(region->start_address, 0x40U);
  // Address 0x41 gives offset 1 only when measured from the region at 0x40, so encoding must use
  // the same region that selection returns.
  auto placement = encode_rolling_code_storage(entry, profile("eeprom", 0x41, binary(1)), 7);
  ASSERT_TRUE(placement.ok()) << placement.error();
  EXPECT_EQ(placement->byte_offset, 1U);
}

TEST(SelectRegion, Refusals) {
  auto unwritable = test::avr_entry();
  find_region(unwritable, "eeprom")->writable = false;
  auto with_userid = test::avr_entry();
  // The entry does have a USERID region here, so the refusal comes from the device family and not
  // from a missing region.
  with_userid.regions.push_back(test::region("userid", 8, 1, 8, 255));
  auto pic_without_userid = test::pic_entry();
  // The opposite case: the family is accepted but the region is gone, which gives the same kind of
  // message as a region that is not writable.
  std::erase_if(pic_without_userid.regions, [](const CatalogRegionInfo& r) { return r.id == "userid"; });
  const struct {
    CatalogIndexEntry entry;
    const char* memory;
    const char* message;
  } cases[] = {
      {unwritable, "eeprom", "当前器件没有可写的 EEPROM 区域"},
      {with_userid, "userid", "USERID 滚码仅支持 PelkB 器件"},
      {pic_without_userid, "userid", "当前器件没有可写的 USERID 区域"},
      {test::avr_entry(), "signature", "滚码目标存储区必须是 Flash、EEPROM 或 USERID"},
      {test::avr_entry(), "", "滚码目标存储区必须是 Flash、EEPROM 或 USERID"},
      {test::avr_entry(), "flash ", "滚码目标存储区必须是 Flash、EEPROM 或 USERID"},
  };
  for (const auto& c : cases) {
    auto region = select_rolling_code_region(c.entry, c.memory);
    // Memory names must match exactly; the row with a trailing space shows that nothing is
    // trimmed.
    EXPECT_EQ(region ? std::string("<selected>") : region.error(), c.message) << c.memory;
  }
}

// ---- the two checks the offline recording uses on its own ----

TEST(RawValueCheck, ModesAndReadBack) {
  // Read-back matters only for "raw". An unknown mode gets the invalid-mode message whether or not
  // read-back is available, and the match is case-sensitive.
  const struct {
    bool read_back;
    const char* mode;
    const char* message;  // empty: allowed
  } cases[] = {
      {false, "retlw", ""},
      {true, "retlw", ""},
      {true, "raw", ""},
      {false, "raw", "当前型号尚未支持原始数据 Flash 滚码，请使用 RETLW"},
      {true, "RETLW", "PelkB Flash 滚码写入方式无效"},
      {true, "Raw", "PelkB Flash 滚码写入方式无效"},
      {false, "", "PelkB Flash 滚码写入方式无效"},
  };
  for (const auto& c : cases) {
    const Status status = check_rolling_code_raw_value(c.read_back, c.mode);
    EXPECT_EQ(status ? std::string() : status.error(), c.message) << c.mode << " " << c.read_back;
  }
}

TEST(OsccalCheck, RangeEndsAndOverflow) {
  // Two calibration words, so that a range can start beyond the first and still hit the second:
  // 0x200 words from 0x200 end at 0x3FF, while 0x100 words end at 0x2FF and pass.
  const std::vector<std::uint64_t> osccal{0x1FF, 0x3FF};
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The last location covered is start + count - 1: four from 0x1FC reach 0x1FF and are refused,
  // four from 0x1FB stop at 0x1FE. A count of zero covers nothing, even when it starts on a
  // calibration word. Overflow of start + count is refused for EEPROM too, although the overlap
  // rule itself concerns flash only; kMax - 1 plus 1 still fits.
  const struct {
    const char* memory;
    std::uint64_t start;
    std::uint64_t count;
    const char* message;
  } cases[] = {
      {"flash", 0x1FC, 4, "滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址"},
      {"flash", 0x1FF, 1, "滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址"},
      {"flash", 0x1FB, 4, ""},
      {"flash", 0x200, 0x100, ""},
      {"flash", 0x200, 0x200, "滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址"},
      {"flash", 0x1FF, 0, ""},
      {"eeprom", 0x1FF, 4, ""},
      {"userid", 0x1FF, 4, ""},
      {"flash", kMax, 1, "滚码地址溢出"},
      {"eeprom", kMax - 1, 2, "滚码地址溢出"},
      {"eeprom", kMax - 1, 1, ""},
  };
  for (const auto& c : cases) {
    const Status status = check_osccal_overlap(osccal, c.memory, c.start, c.count);
    // Start and count are printed in decimal, so a failure on the 0x1FC row shows as 508+4.
    EXPECT_EQ(status ? std::string() : status.error(), c.message) << c.memory << " " << c.start << "+" << c.count;
  }
}

}  // namespace
}  // namespace pelk
