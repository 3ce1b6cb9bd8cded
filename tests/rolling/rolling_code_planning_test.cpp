// Planning rolling codes: the sequence and its checks in their order, how many values a preview
// shows, exhaustion, the firmware locations the next value would overwrite on byte and word
// memories, the conflict token and its exact text, and the two steps a programming run takes.

#include "rolling/rolling_code_planning.hpp"

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/json_write.hpp"
#include "rolling/rolling_code_conflict_token.hpp"
#include "rolling/rolling_test_support.hpp"

namespace pelk {
namespace {

using rolling_test::binary;

// Devices of the embedded catalog:
// - pelk6f346b: PelkA, EEPROM 1024 bytes, flash 32 KiB (bytes, erased 0xFF);
// - pelk1f1840: PelkB 14-bit, flash 2048 words (erased 0x3FFF), EEPROM 256 bytes at 0xF000,
//   USERID 4 words at 0x8000, program memory readable;
// - pelk0f218: PelkB 12-bit, flash 256 words (erased 0xFFF) with its OSCCAL word at 255.
constexpr const char* kAvr = "pelk6f346b";
constexpr const char* kPic14 = "pelk1f1840";
constexpr const char* kPic12 = "pelk0f218";

// Builds a text encoding with an empty suffix. The radix and digit count are narrowed to eight
// bits, so callers must pass values from 0 to 255.
RollingCodeEncoding text_encoding(std::string prefix, int radix, int digits) {
  return {RollingCodeEncoding::Text{std::move(prefix), "", static_cast<std::uint8_t>(radix),
                                    static_cast<std::uint8_t>(digits)}};
}

/// A 2-byte big-endian value 0x1234 in the AVR EEPROM at 16, 100 planned.
RollingCodeProfile base_profile() {
  // Decimal 4660 is 0x1234, so binary(2) turns it into the payload 12 34 at EEPROM bytes 16 and
  // 17. The PIC flash mode and the keep-on-failure flag stay at their defaults, which the exact
  // token text further down spells out as "retlw" and false. Changing a value here changes that
  // text and its hash as well.
  RollingCodeProfile p;
  p.schema_version = 1;
  p.id = "task-1";
  p.chip_id = kAvr;
  p.enabled = true;
  p.memory = "eeprom";
  p.start_address = 16;
  p.start_value = "4660";
  p.increment = "1";
  p.total_count = "100";
  p.used_count = "0";
  p.revision = 3;
  p.encoding = binary(2);
  p.updated_at = 1700000000000;
  return p;
}

// Describes one firmware image whose start is a byte address, even for memories that the profile
// addresses in words. The bytes must not be empty, because the end address is start + size - 1 and
// would wrap below the start.
FirmwareRegion firmware(std::string id, const Bytes& bytes, std::uint64_t start = 0, bool enabled = true) {
  FirmwareRegion region;
  // The id is copied here before the next line moves from it. Swapping the two lines would leave
  // the region with a moved-from id.
  region.id = id;
  region.kind = std::move(id);
  region.source_id = "src";
  region.source_name = "fw.eep";
  region.size = bytes.size();
  region.valid_length = bytes.size();
  // A fixed text, not a checksum of the bytes. The token takes it as it stands, and one of the
  // token cases changes just this field.
  region.crc32 = "00000000";
  region.start_address = start;
  region.end_address = start + bytes.size() - 1;
  region.data = base64_encode(bytes);
  region.enabled = enabled;
  return region;
}

/// `count` bytes of `value`, then `tail`.
Bytes filled(std::size_t count, std::uint8_t value, Bytes tail = {}) {
  // The parentheses matter: braces would pick the initializer-list constructor and give two bytes,
  // the count and the value. With count 16 the tail begins at offset 16, exactly where the base
  // profile places its value.
  Bytes bytes(count, value);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Leaving out the count passes an absent value on to the planner, which is a different input from
// zero: absent previews five values, zero previews one.
RollingCodePreviewRequest request_of(RollingCodeProfile profile, std::vector<FirmwareRegion> regions = {},
                                     std::optional<std::uint64_t> count = std::nullopt) {
  return {std::move(profile), std::move(regions), count};
}

std::vector<std::string> values_of(const RollingCodePreview& preview) {
  std::vector<std::string> values;
  for (const auto& value : preview.values) values.push_back(value.value);
  return values;
}

// ---- the sequence: counts, exhaustion, the last value ----

struct SequenceCase {
  // Becomes part of the registered test name, so it must be unique within its table and made of
  // letters and digits.
  const char* name;
  // Edits the base profile after the fixture has widened its encoding to 16 bytes, so a case that
  // sets its own encoding here would win.
  std::function<void(RollingCodeProfile&)> change;
  std::optional<std::uint64_t> count;
  // The previewed values in order. An empty list also tells the test body to expect no first
  // placement.
  std::vector<std::string> values;
  // Total minus used, as decimal text. It counts what the whole plan has left and not what the
  // preview shows, so 100 goes with a list of five.
  const char* remaining;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

// The instances register under the prefixed name Counts/PreviewSequence, which lets the plain TEST
// further down use the same suite name without a clash of fixtures.
class PreviewSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(PreviewSequence, ShowsTheNextValues) {
  const SequenceCase& c = GetParam();
  RollingCodeProfile profile = base_profile();
  // Sixteen bytes hold values up to 2^128 - 1. The two-byte encoding of the base profile would
  // refuse the case at the top of that range before the sequence could be checked.
  profile.encoding = binary(16);
  c.change(profile);
  auto preview = build_rolling_code_preview(request_of(profile, {}, c.count));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(values_of(*preview), c.values);
  EXPECT_EQ(preview->remaining_count, c.remaining);
  EXPECT_EQ(preview->exhausted, std::string(c.remaining) == "0");
  // The placement exists exactly when there is a value to place, and it must describe the same
  // value that heads the list. A programming run would otherwise write something other than what
  // was shown.
  EXPECT_EQ(preview->first_placement.has_value(), !c.values.empty());
  if (!c.values.empty()) {
    EXPECT_EQ(preview->first_placement->allocation.value, c.values.front());
  }
}

const auto kNoChange = [](RollingCodeProfile&) {};

// The number shown is the smallest of the requested count, the remaining count and five, with a
// request of zero raised to one. With 98 of 100 used and five requested, two are left: 4660 + 98 =
// 4758 and 4759.
INSTANTIATE_TEST_SUITE_P(
    Counts, PreviewSequence,
    testing::Values(
        SequenceCase{"CountAbsentShowsFive", kNoChange, std::nullopt, {"4660", "4661", "4662", "4663", "4664"}, "100"},
        SequenceCase{"CountZeroShowsOne", kNoChange, 0, {"4660"}, "100"},
        SequenceCase{"CountNineShowsFive", kNoChange, 9, {"4660", "4661", "4662", "4663", "4664"}, "100"},
        SequenceCase{"TwoRemainingShowTwo",
                     [](RollingCodeProfile& p) { p.used_count = "98"; }, 5, {"4758", "4759"}, "2"},
        SequenceCase{"UsedValuesAreSkippedByTheIncrement",
                     [](RollingCodeProfile& p) {
                       p.start_value = "100";
                       p.increment = "3";
                       // Two used values move the start by two increments: 100 + 2 * 3 = 106, then
                       // 109 and 112, with 100 - 2 = 98 remaining.
                       p.used_count = "2";
                     },
                     3, {"106", "109", "112"}, "98"},
        SequenceCase{"ExhaustedShowsNothing", [](RollingCodeProfile& p) { p.used_count = "100"; }, 5, {}, "0"},
        SequenceCase{"LastValueAtTheTopOf128Bits",
                     [](RollingCodeProfile& p) {
                       p.start_value = "340282366920938463463374607431768211454";  // 2^128 - 2
                       // The last value is start + (2 - 1) * 1 = 2^128 - 1, the largest that 128
                       // bits hold. A total of 3 is refused in the table of refusals below.
                       p.total_count = "2";
                     },
                     std::nullopt,
                     {"340282366920938463463374607431768211454", "340282366920938463463374607431768211455"}, "2"},
        SequenceCase{"LargestCounts",
                     [](RollingCodeProfile& p) {
                       p.start_value = "0";
                       p.total_count = "18446744073709551615";
                       // The total is 2^64 - 1 and one less is used, so one value remains: 0 +
                       // (2^64 - 2) * 1. Both counts and their difference have to work at the very
                       // top of 64 bits.
                       p.used_count = "18446744073709551614";
                     },
                     std::nullopt, {"18446744073709551614"}, "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// An exhausted plan is still a successful preview: the address fields are filled while values,
// conflicts and token stay empty. The refusal comes later, when a run tries to take an allocation.
TEST(PreviewSequence, ExhaustedPreviewStillDescribesWhereValuesGo) {
  RollingCodeProfile profile = base_profile();
  profile.chip_id = kPic14;
  profile.memory = "flash";
  // A word address here. The two payload bytes take one word apiece in the default flash mode, so
  // the value covers words 0x100 and 0x101 and the location count is 2.
  profile.start_address = 0x100;
  profile.used_count = "100";
  auto preview = build_rolling_code_preview(request_of(profile, {firmware("flash", {0x00, 0x00})}));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(preview->exhausted);
  EXPECT_EQ(preview->remaining_count, "0");
  EXPECT_TRUE(preview->values.empty());
  EXPECT_TRUE(preview->conflicts.empty());
  EXPECT_FALSE(preview->conflict_token);
  EXPECT_EQ(preview->address_unit, "word");
  EXPECT_EQ(preview->location_count, 2u);
  EXPECT_EQ(preview->end_address, 0x101u);
  const Json json = rolling_code_preview_json(*preview);
  // The member has to be absent altogether; a null written in its place would fail this check.
  EXPECT_FALSE(json.contains("conflictToken"));
  EXPECT_EQ(json["remainingCount"], "0");

  auto taken = take_rolling_code_allocation(preview->exhausted, preview->first_placement);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "滚码序列已耗尽");
}

// ---- refusals, in the order the checks run ----

struct RefusalCase {
  const char* name;
  // Receives a request that would succeed untouched, so the refusal comes from this edit. Cases
  // that break two things at once pin down which check runs first.
  std::function<void(RollingCodePreviewRequest&)> change;
  // Compared in full, so rewording a message in the planner means changing it here too.
  const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class PreviewRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PreviewRefusal, FailsWithItsText) {
  RollingCodePreviewRequest request = request_of(base_profile());
  GetParam().change(request);
  // The request is moved in and must not be used after this call.
  auto preview = build_rolling_code_preview(std::move(request));
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), GetParam().error);
}

// Besides the order of checks, the table covers some narrow inputs. "AQ" is refused because its
// padding is missing, although the flash image before it decodes. A repeated region is refused
// even though the second one is disabled, so duplicates are judged over the whole list and not
// just over enabled images.
INSTANTIATE_TEST_SUITE_P(
    Checks, PreviewRefusal,
    testing::Values(
        RefusalCase{"SchemaVersion",
                    [](auto& r) {
                      r.profile.schema_version = 2;
                      r.profile.chip_id = "no-such-chip";  // the frame is judged first
                    },
                    "滚码配置与当前任务不匹配"},
        RefusalCase{"BlankId", [](auto& r) { r.profile.id = " \t\u3000"; }, "滚码配置与当前任务不匹配"},
        RefusalCase{"UnknownChip",
                    [](auto& r) {
                      r.profile.chip_id = "no-such-chip";
                      // Also not a valid memory name, so the expected text shows that the chip is
                      // looked up before the memory is judged.
                      r.profile.memory = "rom";
                    },
                    "滚码器件型号不存在"},
        RefusalCase{"MemoryBeforeNumbers",
                    [](auto& r) {
                      // Memory names are matched with their case, so the capital letter alone is
                      // enough for a refusal. The unreadable start value on the next line must not
                      // be reached.
                      r.profile.memory = "Flash";
                      r.profile.start_value = "x";
                    },
                    "滚码目标存储区必须是 Flash、EEPROM 或 USERID"},
        RefusalCase{"StartValueLeadingZero", [](auto& r) { r.profile.start_value = "01"; }, "起始值必须是非负十进制整数"},
        RefusalCase{"IncrementZero", [](auto& r) { r.profile.increment = "0"; }, "递增量必须为 1-255"},
        RefusalCase{"Increment256",
                    [](auto& r) {
                      r.profile.increment = "256";
                      r.profile.total_count = "x";  // the step is judged before the count is read
                    },
                    "递增量必须为 1-255"},
        RefusalCase{"IncrementNotDecimal", [](auto& r) { r.profile.increment = "00"; }, "递增量必须是非负十进制整数"},
        RefusalCase{"TotalBeyond64Bits", [](auto& r) { r.profile.total_count = "18446744073709551616"; },
                    "计划数量超出支持范围"},
        RefusalCase{"TotalZero", [](auto& r) { r.profile.total_count = "0"; }, "计划数量必须大于 0"},
        RefusalCase{"UsedBeyond64Bits",
                    [](auto& r) {
                      r.profile.total_count = "0";  // the zero test comes after both counts are read
                      // This is 2^64, one more than an unsigned 64-bit count can hold.
                      r.profile.used_count = "18446744073709551616";
                    },
                    "已使用数量超出支持范围"},
        RefusalCase{"UsedAboveTotal", [](auto& r) { r.profile.used_count = "101"; }, "已使用数量不能超过计划数量"},
        RefusalCase{"LastValueBeyond128Bits",
                    [](auto& r) {
                      r.profile.encoding = binary(16);
                      r.profile.start_value = "340282366920938463463374607431768211454";
                      // The last value would be 2^128 - 2 + 2 = 2^128, one past the range. The
                      // wide encoding set above keeps the byte width from being the reason.
                      r.profile.total_count = "3";
                    },
                    "滚码序列终值超出 128-bit 范围"},
        RefusalCase{"LastValueDoesNotFitThoughTheFirstDoes",
                    [](auto& r) {
                      r.profile.encoding = binary(1);
                      r.profile.start_value = "250";
                      // The sequence runs from 250 to 250 + 9 = 259. One byte ends at 255, so the
                      // plan is refused as a whole although its next value would fit.
                      r.profile.total_count = "10";
                    },
                    "滚码值无法放入 1 字节"},
        RefusalCase{"TextDigitsTooFewForTheLastValue",
                    [](auto& r) {
                      r.profile.encoding = text_encoding("SN-", 10, 3);
                      r.profile.start_value = "990";
                      // The last value is 990 + 10 = 1000, which needs four decimal digits where
                      // the encoding has three.
                      r.profile.total_count = "11";
                    },
                    "滚码值超过文本计数位数"},
        RefusalCase{"PlacementPastTheRegion", [](auto& r) { r.profile.start_address = 1023; }, "滚码超出 EEPROM 地址范围"},
        RefusalCase{"PlacementOfAnExhaustedProfile",
                    [](auto& r) {
                      r.profile.start_address = 1023;
                      // Nothing is left to write, yet the two bytes at 1023 and 1024 would leave
                      // the 1024-byte EEPROM. Placement is therefore checked for an exhausted plan
                      // as well.
                      r.profile.used_count = "100";
                    },
                    "滚码超出 EEPROM 地址范围"},
        RefusalCase{"UserIdOnPelkA", [](auto& r) { r.profile.memory = "userid"; }, "USERID 滚码仅支持 PelkB 器件"},
        RefusalCase{"OsccalWord",
                    [](auto& r) {
                      r.profile.chip_id = kPic12;
                      r.profile.memory = "flash";
                      // Two words from 254 cover 254 and 255, and the second is the calibration
                      // word. The range is inside the flash, so the plain bounds check would not
                      // catch it.
                      r.profile.start_address = 254;
                    },
                    "滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址"},
        RefusalCase{"FirmwareOfTheRollingMemoryNotBase64",
                    [](auto& r) { r.regions = {firmware("flash", {1}), firmware("eeprom", {1})}; r.regions[1].data = "AQ"; },
                    "eeprom 固件数据不是有效 Base64"},
        // A request names each region once (the page sends one image a region).
        RefusalCase{"RepeatedRegion",
                    [](auto& r) { r.regions = {firmware("eeprom", {1}), firmware("eeprom", {2}, 0, false)}; },
                    "同一存储区不能重复：eeprom"},
        RefusalCase{"FirmwareIsReadEvenWhenExhausted",
                    [](auto& r) {
                      r.profile.used_count = "100";
                      r.regions = {firmware("eeprom", {1})};
                      // Padding in the middle of the text makes it invalid. The plan is used up
                      // and needs no comparison, but the image is still decoded and its error
                      // reported.
                      r.regions[0].data = "A=Q=";
                    },
                    "eeprom 固件数据不是有效 Base64"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both images are undecodable, and neither takes part: the flash one belongs to another memory and
// the EEPROM one is disabled. The preview succeeds as if no firmware were given.
TEST(PreviewRefusal, BadDataOutsideTheRollingMemoryIsNotRead) {
  RollingCodePreviewRequest request = request_of(base_profile());
  request.regions = {firmware("flash", {1}), firmware("eeprom", {1}, 0, false)};
  request.regions[0].data = "not base64";
  request.regions[1].data = "not base64";
  auto preview = build_rolling_code_preview(std::move(request));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(preview->conflicts.empty());
}

// ---- conflicts ----

struct ConflictCase {
  const char* name;
  const char* chip;
  const char* memory;
  // In the unit of the profile: bytes for EEPROM and PelkA flash, words for PelkB flash. The
  // regions count in bytes from the start of their memory, so word 0x10 meets image byte 0x20 and
  // EEPROM address 0xF004 meets byte 4.
  std::uint64_t start_address;
  // Decides how a payload byte fills a PelkB flash word. For 0x34, "retlw" gives 0x3434 on the
  // 14-bit part and 0x0834 on the 12-bit part, while "raw" gives 0x0034. The byte memories are
  // given "retlw" too and store the plain bytes.
  const char* mode;
  // Words are stored low byte first, so the bytes 23 01 read as 0x0123. A word with just its low
  // byte 12 present takes its high bits from the erased pattern and becomes 0x3F12.
  std::vector<FirmwareRegion> regions;
  // Address, firmware content and replacement, with addresses in the unit of the profile. Bytes
  // are written with two hex digits and words with four.
  std::vector<RollingCodeConflict> conflicts;
};

void PrintTo(const ConflictCase& c, std::ostream* out) { *out << c.name; }

class PreviewConflicts : public testing::TestWithParam<ConflictCase> {};

TEST_P(PreviewConflicts, ComparesTheFirstValueWithTheFirmware) {
  const ConflictCase& c = GetParam();
  RollingCodeProfile profile = base_profile();  // value 0x1234, payload 12 34
  profile.chip_id = c.chip;
  profile.memory = c.memory;
  profile.start_address = c.start_address;
  profile.pic_flash_mode = c.mode;
  // Asking for one value changes nothing about the conflicts, which concern the next value alone.
  auto preview = build_rolling_code_preview(request_of(profile, c.regions, 1));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->conflicts, c.conflicts);
  EXPECT_EQ(preview->conflict_token.has_value(), !c.conflicts.empty());
  if (preview->conflict_token) {
    // Recomputes the token from the profile, the full region list and the expected conflicts,
    // which ties the preview to the token function. The exact hash is pinned in a separate test.
    EXPECT_EQ(*preview->conflict_token, rolling_code_conflict_token(profile, c.regions, c.conflicts));
  }
}

// A location conflicts when the image covers it and its content is neither erased nor equal to the
// new content. Flash words are compared on their implemented bits: 0xFFFF counts as the erased
// 0x3FFF, and 0xF434 equals 0x3434 after masking to 14 bits. On the 12-bit part 0xF812 masks to
// 0x812, the RETLW of 0x12, so just the second word conflicts. USERID words skip the mask, which
// is why 0xFFFF is reported there.
INSTANTIATE_TEST_SUITE_P(
    Memories, PreviewConflicts,
    testing::Values(
        // PelkA EEPROM at 16: storage 12 34.
        ConflictCase{"ByteErasedOrEqualIsNoConflict", kAvr, "eeprom", 16, "retlw",
                     {firmware("eeprom", filled(16, 0x00, {0xFF, 0x34, 0x56}))}, {}},
        ConflictCase{"ByteDifferentIsOneConflict", kAvr, "eeprom", 16, "retlw",
                     {firmware("eeprom", filled(16, 0x00, {0xFF, 0x00}))}, {{17, "0x00", "0x34"}}},
        ConflictCase{"ByteBothDifferent", kAvr, "eeprom", 16, "retlw",
                     {firmware("eeprom", filled(16, 0x00, {0xAB, 0xCD}))},
                     {{16, "0xAB", "0x12"}, {17, "0xCD", "0x34"}}},
        ConflictCase{"ByteMissingFromTheImageIsSkipped", kAvr, "eeprom", 16, "retlw",
                     {firmware("eeprom", {0x99}, 17)}, {{17, "0x99", "0x34"}}},
        ConflictCase{"ByteImageEndsBeforeTheValue", kAvr, "eeprom", 16, "retlw",
                     {firmware("eeprom", filled(16, 0x00))}, {}},
        ConflictCase{"DisabledRegionIsIgnored", kAvr, "eeprom", 16, "retlw",
                     {firmware("eeprom", filled(16, 0x00, {0xAB, 0xCD}), 0, false)}, {}},
        ConflictCase{"OtherMemoriesAreIgnored", kAvr, "eeprom", 16, "retlw",
                     {firmware("flash", filled(16, 0x00, {0xAB, 0xCD}))}, {}},
        ConflictCase{"NoRegionsNoConflicts", kAvr, "eeprom", 16, "retlw", {}, {}},
        ConflictCase{"PelkAFlashIsBytes", kAvr, "flash", 2, "retlw", {firmware("flash", {0x0C, 0x94, 0x34, 0x00})},
                     {{2, "0x34", "0x12"}, {3, "0x00", "0x34"}}},
        // PelkB EEPROM at 0xF000 + 4: byte offset 4, addresses in the profile's unit.
        ConflictCase{"PelkBEepromAddressesAreTheProfiles", kPic14, "eeprom", 0xF004, "retlw",
                     {firmware("eeprom", {0x00, 0x34}, 4)}, {{0xF004, "0x00", "0x12"}}},
        // PelkB 14-bit flash at word 0x10 (byte 0x20), RETLW words 0x3412 0x3434.
        ConflictCase{"WordErasedIsNoConflict", kPic14, "flash", 0x10, "retlw",
                     {firmware("flash", filled(0x20, 0x00, {0xFF, 0x3F, 0xFF, 0xFF}))}, {}},
        ConflictCase{"WordEqualToTheRetlwIsNoConflict", kPic14, "flash", 0x10, "retlw",
                     {firmware("flash", filled(0x20, 0x00, {0x12, 0x34, 0x34, 0xF4}))}, {}},
        ConflictCase{"WordDifferentUsesFourDigits", kPic14, "flash", 0x10, "retlw",
                     {firmware("flash", filled(0x20, 0x00, {0x00, 0x00, 0x23, 0x01}))},
                     {{0x10, "0x0000", "0x3412"}, {0x11, "0x0123", "0x3434"}}},
        ConflictCase{"WordWithOnlyItsLowByteIsCompletedWithErasedBits", kPic14, "flash", 0x10, "retlw",
                     {firmware("flash", filled(0x20, 0x00, {0x12}))}, {{0x10, "0x3F12", "0x3412"}}},
        ConflictCase{"RawWords", kPic14, "flash", 0x10, "raw",
                     {firmware("flash", filled(0x20, 0x00, {0x12, 0x00, 0x34, 0x01}))}, {{0x11, "0x0134", "0x0034"}}},
        // PelkB 12-bit flash: RETLW 0x0800, 12 implemented bits.
        ConflictCase{"TwelveBitWords", kPic12, "flash", 0, "retlw", {firmware("flash", {0x12, 0xF8, 0x25, 0x0C})},
                     {{1, "0x0C25", "0x0834"}}},
        // USERID compares all 16 bits: FF FF is not the erased 0x3FFF.
        ConflictCase{"UserIdComparesAllBits", kPic14, "userid", 0x8000, "raw",
                     {firmware("userid", {0xFF, 0x3F, 0xFF, 0xFF})}, {{0x8001, "0xFFFF", "0x0034"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewConflicts, PreviewJsonCarriesConflictsAndToken) {
  // Offset 16 holds AB against the planned 12 and conflicts, while offset 17 already holds 34 and
  // does not.
  const RollingCodePreviewRequest request =
      request_of(base_profile(), {firmware("eeprom", filled(16, 0xFF, {0xAB, 0x34}))}, 1);
  auto preview = build_rolling_code_preview(request);
  ASSERT_TRUE(preview) << preview.error();
  // The whole text is compared, so member order counts. The hash at its end equals the one in the
  // token test below because profile, region and conflict are the same; a change to any of them
  // has to be made in both places.
  EXPECT_EQ(json_write::compact(rolling_code_preview_json(*preview)),
            R"({"profileId":"task-1","revision":3,"memory":"eeprom","addressUnit":"byte","startAddress":16,)"
            R"("endAddress":17,"locationCount":2,"remainingCount":"100","exhausted":false,)"
            R"("values":[{"value":"4660","displayValue":"0x1234","payloadHex":"12 34","storageHex":"12 34"}],)"
            R"("conflicts":[{"address":16,"originalHex":"0xAB","replacementHex":"0x12"}],)"
            R"("conflictToken":"14f4f5c6bcaaecef2b2d90e17e7f11663fd2a181db6a501434068234265eeb87"})");
}

// ---- the token ----

TEST(ConflictToken, TextHoldsEverythingInByteOrderOfNames) {
  const std::vector<FirmwareRegion> regions = {firmware("eeprom", filled(16, 0xFF, {0xAB, 0x34}))};
  // Written by hand rather than taken from a preview, so this test does not depend on the
  // comparison code.
  const std::vector<RollingCodeConflict> conflicts = {{16, "0xAB", "0x12"}};
  // Members are sorted by name at each level, unlike the preview JSON, which keeps its own order.
  // Sixteen FF bytes followed by AB 34 make 18 bytes, hence size 18, end address 17 and base64
  // without padding. Any difference in this text gives a different hash.
  EXPECT_EQ(rolling_code_conflict_token_text(base_profile(), regions, conflicts),
            R"({"conflicts":[{"address":16,"originalHex":"0xAB","replacementHex":"0x12"}],)"
            R"("profile":{"chipId":"pelk6f346b","enabled":true,)"
            R"("encoding":{"byteOrder":"big","kind":"binary","widthBytes":2},"id":"task-1","increment":"1",)"
            R"("keepOnFailure":false,"memory":"eeprom","picFlashMode":"retlw","revision":3,"schemaVersion":1,)"
            R"("startAddress":16,"startValue":"4660","totalCount":"100","updatedAt":1700000000000,"usedCount":"0"},)"
            R"("regions":[{"crc32":"00000000","dangerous":false,"data":"/////////////////////6s0","enabled":true,)"
            R"("endAddress":17,"id":"eeprom","kind":"eeprom","size":18,"sourceId":"src","sourceName":"fw.eep",)"
            R"("startAddress":0,"validLength":18}]})");
  // SHA-256 of that text, computed apart from this code.
  EXPECT_EQ(rolling_code_conflict_token(base_profile(), regions, conflicts),
            "14f4f5c6bcaaecef2b2d90e17e7f11663fd2a181db6a501434068234265eeb87");
}

TEST(ConflictToken, TextEncodingIsEscaped) {
  RollingCodeProfile profile = base_profile();
  // The prefix holds a quote, a backslash, the control byte 01 and a newline. The backslash of the
  // newline escape also ends the hex escape; a hex digit placed there would be absorbed into it.
  profile.encoding = text_encoding("a\"b\\\x01\n", 16, 4);
  const std::string text = rolling_code_conflict_token_text(profile, {}, {});
  // Quote, backslash and newline take their short escapes, while byte 01 has none and becomes a
  // four-digit unicode escape.
  EXPECT_NE(text.find(R"("encoding":{"digits":4,"kind":"text","prefix":"a\"b\\\u0001\n","radix":16,"suffix":""})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("regions":[])"), std::string::npos) << text;
}

struct TokenChange {
  const char* name;
  // Must leave the request valid and with at least one conflict, since without a conflict there is
  // no second token to compare.
  std::function<void(RollingCodePreviewRequest&)> change;
};

void PrintTo(const TokenChange& c, std::ostream* out) { *out << c.name; }

class ConflictTokenBinds : public testing::TestWithParam<TokenChange> {};

// Region 0 is the enabled EEPROM image that conflicts at 16, and region 1 is a disabled flash
// image with no part in the comparison. The changes below address them by index, so their order
// must stay.
RollingCodePreviewRequest conflicting_request() {
  return request_of(base_profile(),
                    {firmware("eeprom", filled(16, 0xFF, {0xAB, 0x34})), firmware("flash", {0x0C, 0x94}, 0, false)}, 1);
}

TEST_P(ConflictTokenBinds, AnyChangeGivesAnotherToken) {
  auto base = build_rolling_code_preview(conflicting_request());
  auto again = build_rolling_code_preview(conflicting_request());
  ASSERT_TRUE(base && again);
  ASSERT_TRUE(base->conflict_token);
  // Equal requests have to give equal tokens. Otherwise the inequality at the end would hold for a
  // token that merely varies from call to call.
  EXPECT_EQ(again->conflict_token, base->conflict_token);

  RollingCodePreviewRequest changed = conflicting_request();
  GetParam().change(changed);
  auto other = build_rolling_code_preview(changed);
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->conflict_token);
  EXPECT_NE(*other->conflict_token, *base->conflict_token);
}

// The token covers more than what decides the conflicts: the disabled flash image, its source name
// and the claimed checksum count too. In the last case byte 17 becomes 00 against the planned 34,
// which adds a second conflict.
INSTANTIATE_TEST_SUITE_P(
    Changes, ConflictTokenBinds,
    testing::Values(TokenChange{"UpdatedAt", [](auto& r) { r.profile.updated_at += 1; }},
                    TokenChange{"Revision", [](auto& r) { r.profile.revision += 1; }},
                    TokenChange{"UsedCountWithTheSameValue",
                                [](auto& r) {
                                  r.profile.start_value = "4659";
                                  // The next value stays 4659 + 1 * 1 = 4660 and the conflict is
                                  // unchanged, yet the token must differ because it covers the
                                  // profile fields themselves.
                                  r.profile.used_count = "1";
                                }},
                    TokenChange{"KeepOnFailure", [](auto& r) { r.profile.keep_on_failure = true; }},
                    TokenChange{"RegionOfAnotherMemory", [](auto& r) { r.regions[1].data = base64_encode(Bytes{0x0C}); }},
                    TokenChange{"DisabledRegionsSourceName", [](auto& r) { r.regions[1].source_name = "other.hex"; }},
                    TokenChange{"RegionsClaimedCrc", [](auto& r) { r.regions[0].crc32 = "DEADBEEF"; }},
                    TokenChange{"Conflicts",
                                [](auto& r) { r.regions[0].data = base64_encode(filled(16, 0xFF, {0xAB, 0x00})); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the programming run's steps ----

TEST(FindRollingCodeProfile, CarriedProfileWinsThenTheStoredOne) {
  RollingCodeProfile carried = base_profile();
  // The one difference from the stored profile, so that the comparisons below can tell which of
  // the two was returned.
  carried.revision = 9;
  RollingCodeProfile stored = base_profile();
  const std::map<std::string, RollingCodeProfile> profiles = {{"task-1", stored}};
  EXPECT_EQ(find_rolling_code_profile(carried, profiles, "task-1"), carried);
  // The carried profile is returned without comparing its id with the requested one, and without
  // needing a stored entry.
  EXPECT_EQ(find_rolling_code_profile(carried, {}, "elsewhere"), carried);
  EXPECT_EQ(find_rolling_code_profile(std::nullopt, profiles, "task-1"), stored);
  // The stored profiles are looked up by exact id, so different case finds nothing.
  EXPECT_FALSE(find_rolling_code_profile(std::nullopt, profiles, "TASK-1"));
  EXPECT_FALSE(find_rolling_code_profile(std::nullopt, {}, "task-1"));
}

TEST(TakeRollingCodeAllocation, TakesTheFirstPlacement) {
  auto preview = build_rolling_code_preview(request_of(base_profile(), {}, 1));
  ASSERT_TRUE(preview) << preview.error();
  auto taken = take_rolling_code_allocation(preview->exhausted, preview->first_placement);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->allocation.value, "4660");
  EXPECT_EQ(taken->storage, (Bytes{0x12, 0x34}));
  // For EEPROM on this chip the byte offset equals the start address.
  EXPECT_EQ(taken->byte_offset, 16u);

  // A placement is at hand here, yet the exhausted flag alone makes the call refuse.
  auto exhausted = take_rolling_code_allocation(true, preview->first_placement);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "滚码序列已耗尽");
  // A missing placement on a plan that is not exhausted has its own error text, which keeps the
  // two failures apart.
  auto none = take_rolling_code_allocation(false, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "无法分配下一个滚码值");
}

// ---- the firmware map ----

TEST(FirmwareRegionByteMap, PlacesTheFirstEnabledRegionAtItsStart) {
  // The disabled image is passed over and the one at 10 is used. The last image would put 5 at
  // address 11, so finding 4 there shows that later images are not merged in.
  const std::vector<FirmwareRegion> regions = {firmware("eeprom", {1, 2}, 0, false), firmware("eeprom", {3, 4}, 10),
                                               firmware("eeprom", {5}, 11)};
  auto map = firmware_region_byte_map(regions, "eeprom");
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(*map, (ByteAddressMap{{10, 3}, {11, 4}}));
  // Names are matched with their case. No matching region gives an empty map and not an error.
  auto none = firmware_region_byte_map(regions, "EEPROM");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(FirmwareRegionByteMap, BytesPastTheLargestAddressAreLeftOut) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // The three bytes would need the addresses 2^64 - 2, 2^64 - 1 and 2^64. The last does not exist,
  // and its byte must be dropped rather than wrap to address 0. The helper's end address does wrap
  // to 0 here, so the map cannot be relying on it.
  auto map = firmware_region_byte_map({firmware("flash", {1, 2, 3}, top - 1)}, "flash");
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(*map, (ByteAddressMap{{top - 1, 1}, {top, 2}}));
}

}  // namespace
}  // namespace pelk
