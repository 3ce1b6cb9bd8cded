// Rolling-code HEX images: address maps to Intel HEX, the firmware of a prepared region read
// back, the write image of a programming run laid over firmware bytes in flash, EEPROM and
// USERID of PelkA and PelkB chips, the offline base and write images, and the failures that
// leave the prepared list as it was.

#include "rolling/rolling_code_images.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "operations/catalog_fixtures.hpp"
#include "operations/intel_hex.hpp"
#include "operations/region_data.hpp"
#include "support/file_text.hpp"
#include "support/intel_hex_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;
using testing_support::read_text;
using testing_support::write_text;
using testing_support::intel_hex_record;
using testing_support::TempDir;

// Closes the expected texts. No data bytes, address 0000 and type 01 sum to 01, so the checksum
// that brings the total to 0x100 is FF. The newline belongs to the expected text, because files
// are compared whole.
constexpr const char* kEnd = ":00000001FF\n";

// Builds a region as input for preparation, with the bytes stored as base64 text. The end address,
// size, valid length and CRC stay at their defaults here; the write image tests check those fields
// on the region that the build puts in the list.
FirmwareRegion firmware(std::string id, const Bytes& bytes, std::uint64_t start = 0) {
  FirmwareRegion region;
  // The id is copied before the same string is moved into the kind on the next line. The other
  // order would read a moved-from string.
  region.id = id;
  region.kind = std::move(id);
  region.source_id = "src";
  region.source_name = "fw.hex";
  region.start_address = start;
  region.data = base64_encode(bytes);
  region.enabled = true;
  return region;
}

/// A placement as planning makes it; only memory, location count, storage and offset matter here.
RollingCodePlacement placement(const char* memory, std::uint64_t byte_offset, Bytes storage,
                               std::uint64_t locations) {
  RollingCodePlacement p;
  p.allocation.memory = memory;
  // Counts locations of the memory, not bytes. PelkB flash and USERID hold two bytes per location,
  // so four storage bytes come with a count of 2, while two EEPROM bytes also come with 2.
  p.allocation.location_count = locations;
  p.storage = std::move(storage);
  // A byte address even for word memories: PelkB flash word 8 is given as 0x10.
  p.byte_offset = byte_offset;
  return p;
}

// Gives count bytes that rise by one from first, so a byte in the wrong place shows in a
// comparison. range(0x12, 14) is 0x12 to 0x1F; the cast would wrap a value past 0xFF to 0x00.
Bytes range(std::uint8_t first, std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Appends the parts in the order given, so an expected image can be written as firmware, value,
// firmware.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// ---- address maps to Intel HEX ----

struct HexCase {
  const char* name;
  // Address to byte. The cases may list addresses in any order, since the expected text is
  // ascending.
  ByteAddressMap map;
  // The whole file text, end record included.
  std::string text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of the type. A failure then shows the case name instead of a dump of the object's bytes.
void PrintTo(const HexCase& c, std::ostream* out) { *out << c.name; }

class AddressMapToHex : public testing::TestWithParam<HexCase> {};

// Compares the whole text, so the order of the records, their split points and the single end
// record are checked together.
TEST_P(AddressMapToHex, WritesEachRunAndOneEndRecord) {
  EXPECT_EQ(address_map_to_hex(GetParam().map), GetParam().text);
}

// An address gap ends a record, and an FF that is present in the map is written like other data:
// addresses 0, 2 and 3 give one record at 0 and one at 2 holding FF BB. Above 64 KiB a type 04
// record sets the upper address half. Its bytes 02, 04 and 01 sum to 07, hence the checksum F9,
// and the next record counts from 0x10000. The last case lists 0x10010 before 0x20 but expects
// 0x20 first.
INSTANTIATE_TEST_SUITE_P(
    Runs, AddressMapToHex,
    testing::Values(
        HexCase{"Empty", {}, kEnd},
        HexCase{"OneRun", {{0x10, 0x12}, {0x11, 0x34}}, intel_hex_record(0x10, {0x12, 0x34}) + kEnd},
        HexCase{"GapOfOneAddressStartsARun",
                {{0, 0xAA}, {2, 0xFF}, {3, 0xBB}},
                intel_hex_record(0, {0xAA}) + intel_hex_record(2, {0xFF, 0xBB}) + kEnd},
        HexCase{"RunAcross64KiBIsSplitInside",
                {{0x0FFFF, 0x01}, {0x10000, 0x02}},
                intel_hex_record(0xFFFF, {0x01}) + ":020000040001F9\n" + intel_hex_record(0, {0x02}) + kEnd},
        HexCase{"RunAbove64KiBBeginsWithItsOwnWindow",
                {{0x10, 0x01}, {0x10010, 0x02}, {0x20, 0x03}},
                intel_hex_record(0x10, {0x01}) + intel_hex_record(0x20, {0x03}) + ":020000040001F9\n" +
                    intel_hex_record(0x10, {0x02}) + kEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a prepared region's firmware read back ----

TEST(LoadPreparedRegionMap, LaterRecordOfAnAddressWins) {
  TempDir dir("pelk-rolling-map-");
  PreparedRegion element;
  // Just the file is set, so the expected bytes can come from nowhere but the HEX text.
  element.file = dir.path() / "eeprom.hex";
  write_text(element.file, intel_hex_record(0, {1, 2, 3}) + intel_hex_record(1, {9}) + kEnd);
  // The first record fills addresses 0 to 2 with 1, 2, 3, then the second puts 9 over address 1.
  // The 0 is the index of the element to read.
  auto map = load_prepared_region_map({element}, 0);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(*map, (ByteAddressMap{{0, 1}, {1, 9}, {2, 3}}));

  // No index means that the memory has no prepared firmware. That is a success with an empty map,
  // not an error, even though the list holds an element.
  auto none = load_prepared_region_map({element}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(LoadPreparedRegionMap, UnreadableOrMalformedFileFails) {
  TempDir dir("pelk-rolling-map-");
  PreparedRegion missing;
  missing.file = dir.path() / "missing.hex";
  auto unreadable = load_prepared_region_map({missing}, 0);
  ASSERT_FALSE(unreadable);
  // The system's own wording for a missing file is part of the expected text, not just the prefix.
  EXPECT_EQ(unreadable.error(), "读取固件文件失败：No such file or directory (os error 2)");

  PreparedRegion malformed;
  malformed.file = dir.path() / "bad.hex";
  // The bytes 01 00 00 00 01 sum to 2, so the matching checksum would be FE; FF is one too high.
  const std::string bad = ":0100000001FF\n" + std::string(kEnd);  // wrong checksum
  write_text(malformed.file, bad);
  auto refused = load_prepared_region_map({malformed}, 0);
  ASSERT_FALSE(refused);
  // The parser's message is passed on without a prefix. Comparing with the parser itself keeps its
  // wording out of this test.
  EXPECT_EQ(refused.error(), parse_intel_hex(bad).error());
}

// ---- the write image of a programming run ----

struct WriteImageCase {
  const char* name;
  // Supplies the location width and the erased value that fills gaps.
  CatalogIndexEntry entry;
  std::vector<FirmwareRegion> firmware;  // prepared first, in this order
  // Its memory name decides which prepared element is replaced, or the id of the one appended.
  RollingCodePlacement placement;
  std::size_t position;                  // of the rolling-code region in the list afterwards
  std::uint64_t start;                   // of the image
  Bytes bytes;                           // of the image
  std::string hex;                       // the file's text
};

void PrintTo(const WriteImageCase& c, std::ostream* out) { *out << c.name; }

class WriteImage : public testing::TestWithParam<WriteImageCase> {};

// Prepares the firmware files, builds the image, and then checks the list, the file and the region
// fields against each other. The same body serves replacement and appending; the expected position
// tells which one a case means.
TEST_P(WriteImage, LaysTheValueOverTheFirmware) {
  const WriteImageCase& c = GetParam();
  TempDir dir("pelk-rolling-write-");
  auto prepared = prepare_region_files(c.entry, c.firmware, dir.path());
  ASSERT_TRUE(prepared) << prepared.error();
  // Taken now because the build changes the list in place.
  const std::size_t before = prepared->size();
  const std::string memory = c.placement.allocation.memory;
  const auto file = dir.path() / (memory + "-rolling-code.hex");

  ASSERT_TRUE(build_rolling_code_write_image(c.entry, c.placement, *prepared, file));
  // Guards the index used below; a position past the end would otherwise be undefined behaviour.
  ASSERT_LT(c.position, prepared->size());
  // A position equal to the old size means appended, so the list grows by one. With one element
  // before and position 1 it ends with two; with two before and position 1 the element was
  // replaced and the size stays at two.
  EXPECT_EQ(prepared->size(), c.position == before ? before + 1 : before);
  // Bound only after the build, since appending to the vector may move its elements.
  const PreparedRegion& image = (*prepared)[c.position];
  EXPECT_EQ(image.file, file);
  EXPECT_EQ(image.bytes, c.bytes);
  // The file need not hold as much as the bytes above: filled gap bytes are in the image but not
  // in the HEX text.
  EXPECT_EQ(read_text(file), c.hex);

  const FirmwareRegion& region = image.region;
  EXPECT_EQ(region.id, memory);
  EXPECT_EQ(region.kind, memory);
  EXPECT_EQ(region.source_id, "rolling-code");
  EXPECT_EQ(region.source_name, "rolling-code.hex");
  EXPECT_EQ(region.start_address, c.start);
  // The end address is inclusive: four bytes from 0x7FFC end at 0x7FFF.
  EXPECT_EQ(region.end_address, c.start + c.bytes.size() - 1);
  EXPECT_EQ(region.size, c.bytes.size());
  // The expectation comes from the shared helper, so this checks that the region agrees with it
  // for the merged bytes, not for the firmware before the merge.
  EXPECT_EQ(region.valid_length, valid_data_length(c.entry, memory, c.bytes));
  EXPECT_EQ(region.crc32, format_crc32_hex(c.bytes));
  EXPECT_EQ(region.data, base64_encode(c.bytes));
  EXPECT_TRUE(region.enabled);
  EXPECT_FALSE(region.dangerous);
  // A leftover firmware element of the same memory would put two images for it into one run.
  for (std::size_t i = 0; i < prepared->size(); ++i) {
    if (i != c.position) {
      EXPECT_NE((*prepared)[i].region.id, memory) << "only one region of the memory";
    }
  }
}

// In the first case the value covers bytes 0x10 and 0x11 of the 32-byte firmware, so the tail goes
// on at 0x12 for 14 bytes and the file has two 16-byte records. In the gap case the firmware ends
// at 0x03 and the value starts at 0x10. The 12 bytes between are six erased words in the image,
// while the file leaves them out and has one record on each side. Without firmware in the memory,
// the image starts at the value's own address rather than at 0.
INSTANTIATE_TEST_SUITE_P(
    Memories, WriteImage,
    testing::Values(
        // PelkA EEPROM: bytes 0x00..0x1F, the value 12 34 at 16 and 17.
        WriteImageCase{"PelkAEepromReplacesTheFirmwareInPlace", avr_entry(),
                       {firmware("lfuse", {0x62}), firmware("eeprom", range(0x00, 32))},
                       placement("eeprom", 16, {0x12, 0x34}, 2), 1, 0,
                       joined({range(0x00, 16), {0x12, 0x34}, range(0x12, 14)}),
                       intel_hex_record(0, joined({range(0x00, 16)})) +
                           intel_hex_record(0x10, joined({{0x12, 0x34}, range(0x12, 14)})) + kEnd},
        // PelkA flash without firmware in flash: the value alone, appended.
        WriteImageCase{"PelkAFlashWithoutFirmwareIsAppended", avr_entry(), {firmware("eeprom", {0x01})},
                       placement("flash", 0x7FFC, {0xDE, 0xAD, 0xBE, 0xEF}, 4), 1, 0x7FFC,
                       {0xDE, 0xAD, 0xBE, 0xEF}, intel_hex_record(0x7FFC, {0xDE, 0xAD, 0xBE, 0xEF}) + kEnd},
        // PelkB flash image of two words that ends below the value at word 8 (byte 0x10): the
        // gap holds the erased word FF 3F, starting with FF at an even address.
        WriteImageCase{"PelkBFlashGapIsFilledOnTheWordGrid", pic_entry(),
                       {firmware("flash", {0x23, 0x01, 0x45, 0x02}), firmware("config1", {0xFF, 0x3F})},
                       placement("flash", 0x10, {0x12, 0x34, 0x34, 0x34}, 2), 0, 0,
                       joined({{0x23, 0x01, 0x45, 0x02}, {0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F,
                                                         0xFF, 0x3F},
                               {0x12, 0x34, 0x34, 0x34}}),
                       intel_hex_record(0, {0x23, 0x01, 0x45, 0x02}) + intel_hex_record(0x10, {0x12, 0x34, 0x34, 0x34}) +
                           kEnd},
        // PelkB flash firmware around the value: the words before and after stay.
        WriteImageCase{"PelkBFlashValueInsideTheFirmware", pic_entry(),
                       {firmware("flash", {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00})},
                       placement("flash", 2, {0x12, 0x34}, 1), 0, 0,
                       {0x01, 0x00, 0x12, 0x34, 0x03, 0x00, 0x04, 0x00},
                       intel_hex_record(0, {0x01, 0x00, 0x12, 0x34, 0x03, 0x00, 0x04, 0x00}) + kEnd},
        // PelkB USERID: the firmware's four words with the raw value in the second and third.
        WriteImageCase{"PelkBUserIdReplacesTheFirmware", pic_entry(),
                       {firmware("flash", {0x01, 0x00}), firmware("userid", {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00})},
                       placement("userid", 2, {0x41, 0x00, 0x42, 0x00}, 2), 1, 0,
                       {0x01, 0x00, 0x41, 0x00, 0x42, 0x00, 0x04, 0x00},
                       intel_hex_record(0, {0x01, 0x00, 0x41, 0x00, 0x42, 0x00, 0x04, 0x00}) + kEnd},
        // PelkB EEPROM without firmware there: appended after flash.
        WriteImageCase{"PelkBEepromAppended", pic_entry(), {firmware("flash", {0x01, 0x00})},
                       placement("eeprom", 60, {0x53, 0x4E}, 2), 1, 60, {0x53, 0x4E},
                       intel_hex_record(60, {0x53, 0x4E}) + kEnd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteImage, UnwritableFileLeavesTheListUnchanged) {
  TempDir dir("pelk-rolling-write-");
  const CatalogIndexEntry entry = avr_entry();
  auto prepared = prepare_region_files(entry, {firmware("eeprom", range(0x00, 32))}, dir.path());
  ASSERT_TRUE(prepared) << prepared.error();
  // A copy, because a reference would follow any change made to the list and the comparison below
  // would prove nothing.
  const PreparedRegion before = prepared->front();
  const Status built = build_rolling_code_write_image(entry, placement("eeprom", 16, {0x12, 0x34}, 2), *prepared,
                                                      dir.path() / "missing" / "eeprom-rolling-code.hex");
  ASSERT_FALSE(built);
  // Finding the text at position 0 is a prefix check; what the system adds after it is left open.
  EXPECT_EQ(built.error().rfind("准备eeprom临时 HEX 失败：", 0), 0u) << built.error();
  ASSERT_EQ(prepared->size(), 1u);
  EXPECT_EQ(prepared->front().file, before.file);
  EXPECT_EQ(prepared->front().region, before.region);
}

TEST(WriteImage, DuplicateRecordsOfTheFirmwareKeepTheLaterByte) {
  TempDir dir("pelk-rolling-write-");
  PreparedRegion element;
  // The region carries no data, so the firmware bytes of the result must have been read from the
  // file.
  element.region = firmware("eeprom", {});
  element.file = dir.path() / "eeprom.hex";
  write_text(element.file, intel_hex_record(0, {0x01, 0x02, 0x03}) + intel_hex_record(0, {0x09}) + kEnd);
  std::vector<PreparedRegion> prepared = {element};
  ASSERT_TRUE(build_rolling_code_write_image(avr_entry(), placement("eeprom", 2, {0x77}, 1), prepared,
                                             dir.path() / "eeprom-rolling-code.hex"));
  // The second record turns 01 02 03 into 09 02 03, and the value 77 then replaces the byte at 2.
  EXPECT_EQ(prepared.front().bytes, (Bytes{0x09, 0x02, 0x77}));
}

// The firmware byte sits at address 3 and the value at 8, so 4 to 7 are filled. Address 4 is even
// and takes FF, 5 takes 3F. Counting from the start of the image instead would put 3F at 4 and
// swap the two halves of each filler word.
TEST(WriteImage, GapFillFollowsTheAbsoluteWordGrid) {
  TempDir dir("pelk-rolling-write-");
  PreparedRegion element;
  element.region = firmware("flash", {});
  element.file = dir.path() / "flash.hex";
  write_text(element.file, intel_hex_record(3, {0x00}) + kEnd);  // the image starts at an odd address
  std::vector<PreparedRegion> prepared = {element};
  ASSERT_TRUE(build_rolling_code_write_image(pic_entry(), placement("flash", 8, {0x12, 0x34}, 1), prepared,
                                             dir.path() / "flash-rolling-code.hex"));
  EXPECT_EQ(prepared.front().region.start_address, 3u);
  EXPECT_EQ(prepared.front().bytes, (Bytes{0x00, 0xFF, 0x3F, 0xFF, 0x3F, 0x12, 0x34}));
}

// ---- the offline base and write images ----

struct BaseImageCase {
  const char* name;
  CatalogIndexEntry entry;
  std::vector<FirmwareRegion> firmware;
  RollingCodePlacement placement;
  std::optional<Bytes> base;        // none: the memory's element is gone and no base file written
  // Checked only when a base is expected, as is the text below.
  std::uint64_t base_start;
  std::string base_hex;
  std::string write_hex;
  std::vector<std::string> ids;     // of the list afterwards
};

void PrintTo(const BaseImageCase& c, std::ostream* out) { *out << c.name; }

class BaseImage : public testing::TestWithParam<BaseImageCase> {};

// Splits the content into two files: the firmware without the rolling value, and the value by
// itself. The prepared list ends up pointing at the base file, or loses the memory when no
// firmware remains there.
TEST_P(BaseImage, KeepsTheRollingLocationsOutOfTheFirmware) {
  const BaseImageCase& c = GetParam();
  TempDir dir("pelk-rolling-base-");
  auto prepared = prepare_region_files(c.entry, c.firmware, dir.path());
  ASSERT_TRUE(prepared) << prepared.error();
  const auto base_file = dir.path() / "offline-rolling-base.hex";
  const auto write_file = dir.path() / "offline-rolling-write.hex";

  const Status built = build_rolling_code_base_image(c.entry, *prepared, c.placement, base_file, write_file);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(prepared_region_names(*prepared), c.ids);
  EXPECT_EQ(read_text(write_file), c.write_hex);
  const std::string memory = c.placement.allocation.memory;
  const auto element = std::find_if(prepared->begin(), prepared->end(),
                                    [&](const PreparedRegion& p) { return p.region.id == memory; });
  // Returning here matters, since the checks below go through an iterator that is at the end in
  // this branch.
  if (!c.base) {
    EXPECT_EQ(element, prepared->end());
    EXPECT_FALSE(std::filesystem::exists(base_file));
    return;
  }
  ASSERT_NE(element, prepared->end());
  EXPECT_EQ(element->file, base_file);
  EXPECT_EQ(element->bytes, *c.base);
  EXPECT_EQ(element->region.start_address, c.base_start);
  // A source of its own tells a base element from the write image, which uses rolling-code.
  EXPECT_EQ(element->region.source_id, "rolling-code-base");
  EXPECT_EQ(element->region.source_name, "rolling-code-base.hex");
  EXPECT_EQ(read_text(base_file), c.base_hex);
}

// Two treatments show here. EEPROM and USERID locations are taken out: 01 02 03 04 without
// addresses 1 and 2 leaves records at 0 and 3, and a hole between them reads as FF in the prepared
// bytes. Where the removed word is the last one, the image just gets shorter, 01 00. PelkB flash
// keeps its locations as erased words that are written to the file, so even a memory without
// firmware gets a base of FF 3F at 0x20.
INSTANTIATE_TEST_SUITE_P(
    Memories, BaseImage,
    testing::Values(
        // EEPROM firmware holding nothing but the rolling-code locations: the element goes.
        BaseImageCase{"EepromOnlyRollingLocations", avr_entry(),
                      {firmware("flash", {0x0C, 0x94}), firmware("eeprom", {0x55, 0x66}, 16)},
                      placement("eeprom", 16, {0x12, 0x34}, 2), std::nullopt, 0, "",
                      intel_hex_record(16, {0x12, 0x34}) + kEnd, {"flash"}},
        // EEPROM firmware around the value: the rolling-code locations are left out of the file;
        // the prepared bytes carry the erased value there.
        BaseImageCase{"EepromAroundTheValue", avr_entry(), {firmware("eeprom", {0x01, 0x02, 0x03, 0x04})},
                      placement("eeprom", 1, {0x12, 0x34}, 2), Bytes{0x01, 0xFF, 0xFF, 0x04}, 0,
                      intel_hex_record(0, {0x01}) + intel_hex_record(3, {0x04}) + kEnd,
                      intel_hex_record(1, {0x12, 0x34}) + kEnd, {"eeprom"}},
        // PelkB flash: erased words FF 3F stand at the rolling-code locations.
        BaseImageCase{"PelkBFlashPlaceholders", pic_entry(),
                      {firmware("flash", {0x01, 0x00, 0x02, 0x00, 0x03, 0x00}), firmware("eeprom", {0x01})},
                      placement("flash", 2, {0x12, 0x34, 0x34, 0x34}, 2), Bytes{0x01, 0x00, 0xFF, 0x3F, 0xFF, 0x3F}, 0,
                      intel_hex_record(0, {0x01, 0x00, 0xFF, 0x3F, 0xFF, 0x3F}) + kEnd,
                      intel_hex_record(2, {0x12, 0x34, 0x34, 0x34}) + kEnd, {"flash", "eeprom"}},
        // PelkB flash without firmware: the placeholders alone form the base, appended.
        BaseImageCase{"PelkBFlashWithoutFirmware", pic_entry(), {firmware("userid", {0x01, 0x00})},
                      placement("flash", 0x20, {0x12, 0x34}, 1), Bytes{0xFF, 0x3F}, 0x20,
                      intel_hex_record(0x20, {0xFF, 0x3F}) + kEnd, intel_hex_record(0x20, {0x12, 0x34}) + kEnd,
                      {"userid", "flash"}},
        // PelkB USERID: the locations are left out.
        BaseImageCase{"PelkBUserIdLeftOut", pic_entry(), {firmware("userid", {0x01, 0x00, 0x02, 0x00})},
                      placement("userid", 2, {0x41, 0x00}, 1), Bytes{0x01, 0x00}, 0,
                      intel_hex_record(0, {0x01, 0x00}) + kEnd, intel_hex_record(2, {0x41, 0x00}) + kEnd, {"userid"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BaseRefusalCase {
  const char* name;
  CatalogIndexEntry entry;
  RollingCodePlacement placement;
  // Places the write file in a directory that does not exist; the base file's path stays writable,
  // so the second output is what fails.
  bool write_file_unwritable;
  const char* error;  // the text, or its beginning for system texts
};

void PrintTo(const BaseRefusalCase& c, std::ostream* out) { *out << c.name; }

class BaseImageRefusal : public testing::TestWithParam<BaseRefusalCase> {};

// The build may get as far as the base image before it fails, yet the list must keep its element
// with the same file, region and bytes.
TEST_P(BaseImageRefusal, FailsAndLeavesTheListUnchanged) {
  const BaseRefusalCase& c = GetParam();
  TempDir dir("pelk-rolling-base-");
  auto prepared = prepare_region_files(c.entry, {firmware("eeprom", {0x01, 0x02})}, dir.path());
  ASSERT_TRUE(prepared) << prepared.error();
  const PreparedRegion before = prepared->front();
  const auto write_file = c.write_file_unwritable ? dir.path() / "missing" / "offline-rolling-write.hex"
                                                  : dir.path() / "offline-rolling-write.hex";
  const Status built =
      build_rolling_code_base_image(c.entry, *prepared, c.placement, dir.path() / "offline-rolling-base.hex", write_file);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().rfind(c.error, 0), 0u) << built.error();
  ASSERT_EQ(prepared->size(), 1u);
  EXPECT_EQ(prepared->front().file, before.file);
  EXPECT_EQ(prepared->front().region, before.region);
  EXPECT_EQ(prepared->front().bytes, before.bytes);
}

CatalogIndexEntry avr_with_wide_flash() {
  CatalogIndexEntry entry = avr_entry();
  // One above the accepted width range of 1 to 4. The changed entry has to be the flash region,
  // because the case places its value in flash.
  entry.regions[0].bytes_per_location = 5;
  return entry;
}

// Two PelkB flash locations need a placeholder of four bytes, but the second case stores three. In
// the last case the value covers both bytes of the EEPROM firmware, so a successful build would
// drop the element; the failed write file must prevent that.
INSTANTIATE_TEST_SUITE_P(
    Failures, BaseImageRefusal,
    testing::Values(
        BaseRefusalCase{"FlashWidthOutsideOneToFour", avr_with_wide_flash(), placement("flash", 0, {0x12}, 1), false,
                        "Flash 擦除值字宽无效"},
        BaseRefusalCase{"PlaceholderLengthDiffers", pic_entry(), placement("flash", 0, {0x12, 0x34, 0x56}, 2), false,
                        "Flash 滚码占位长度与编码长度不匹配"},
        BaseRefusalCase{"WriteImageUnwritable", pic_entry(), placement("eeprom", 0, {0x12}, 1), true,
                        "准备滚码写入 HEX 失败："},
        BaseRefusalCase{"WriteImageUnwritableAfterTheBaseEmptied", avr_entry(), placement("eeprom", 0, {0x12, 0x34}, 2),
                        true, "准备滚码写入 HEX 失败："}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk
