// The firmware inspection on real catalog entries: the PelkB path (read here), the AVR fuse
// files and the AVR conversion plans, with a recording converter in place of the tool; the
// file entry of inspect_firmware_path; the tool arguments of one conversion.

#include "operations/firmware_inspection.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "operations/avr_firmware.hpp"
#include "operations/dryrun_converter.hpp"
#include "operations/pelkb_firmware.hpp"
#include "support/intel_hex_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using testing_support::intel_hex_record;

// ---- HEX text written independently of the reader under test --------------------------------

/// Bytes at one absolute address (within one 64 KiB window).
struct Chunk {
  std::uint32_t address;
  Bytes bytes;
};

/// An extended linear address record (04) for the upper 16 bits of an address.
std::string upper_address_record(std::uint32_t address) {
  // The record holds 02 (length), 0000 (offset), 04 (type) and the two upper address bytes, so its
  // byte sum is 2 + 4 + both halves of upper. For address 0x810000, upper is 0x0081, the sum is
  // 0x87 and the checksum is 0x100 - 0x87 = 0x79, which gives ":02000004008179".
  const unsigned upper = address >> 16;
  const unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
  char text[32];
  // The outer mask matters when the low byte of the sum is 0: 0x100 would otherwise print as three
  // digits. The line takes 16 characters and a terminator, so the 32-byte buffer leaves room.
  std::snprintf(text, sizeof text, ":02000004%04X%02X\n", upper, (0x100 - (sum & 0xFF)) & 0xFF);
  return text;
}

/// Each chunk as one data record after the address record of its window, then the end record.
std::string hex_file(const std::vector<Chunk>& chunks) {
  // Chunks are written in the order given, without sorting or merging. Tests rely on this to build
  // files with records out of address order or with the same address written twice.
  std::string text;
  for (const auto& chunk : chunks) {
    // The window record is repeated for each chunk, even in window 0, so a chunk's meaning does
    // not depend on the chunk before it.
    text += upper_address_record(chunk.address);
    // A data record has a 16-bit offset: 0x810400 becomes window 0x0081 plus offset 0x0400.
    text += intel_hex_record(static_cast<std::uint16_t>(chunk.address & 0xFFFF), chunk.bytes);
  }
  return text + ":00000001FF\n";
}

// A file with an end record and no data. It is not an empty file, so it passes the "固件文件为空" check
// and fails later, when the reader finds no data bytes.
const std::string kEmptyHex = ":00000001FF\n";

// ---- requests and results ----------------------------------------------------------------------

InspectFirmwareRequest request_for(const std::string& chip, const std::string& format, const std::string& assignment,
                                   std::string_view content, const std::string& name = "app.hex") {
  // Builds a request as a client would send it, with the content in Base64. The content comes as a
  // view with its own length, so binary text may hold any byte. The default name contains no fuse
  // name; tests in which the file name decides the result pass their own.
  InspectFirmwareRequest request;
  request.source_id = "src-7";
  request.chip_id = chip;
  request.name = name;
  request.format = format;
  request.modified_at = 1'700'000'000'123;
  request.assignment = assignment;
  request.data = base64_encode(content);
  return request;
}

// Keeps the order of the regions, so a comparison with an expected list checks the order as well
// as the members.
std::vector<std::string> ids_of(const std::vector<FirmwareRegion>& regions) {
  std::vector<std::string> ids;
  for (const auto& region : regions) ids.push_back(region.id);
  return ids;
}

// Expects valid Base64 in the region, so call it on regions of an inspection that succeeded.
Bytes data_of(const FirmwareRegion& region) { return *base64_decode(region.data); }

// Returns a reference into the inspection, which must therefore outlive the result; callers keep
// the inspection in a local variable. A missing region throws, which fails the test with the id in
// the message.
const FirmwareRegion& region_named(const FirmwareInspection& inspection, const std::string& id) {
  for (const auto& region : inspection.regions) {
    if (region.id == id) return region;
  }
  throw std::runtime_error("no region " + id);
}

/// Stands in for the tool: answers the images it was given and records what it was asked.
struct ConversionLog {
  // Counts calls of the factory, not conversions. A plan that opens the converter and then asks it
  // for nothing leaves this at 1 and the asked list empty.
  int opened = 0;
  // Stays empty until the factory runs, like the content below.
  std::optional<FirmwareFormat> format;
  Bytes content;
  std::vector<std::string> asked;
};

// Answers in three ways: an error if one is set for the memory, else its image, else an empty
// optional for a memory in which the tool found nothing. It keeps a reference to the log, which
// must outlive it.
class RecordingConverter final : public FirmwareConverter {
 public:
  RecordingConverter(ConversionLog& log, std::map<std::string, Bytes> images, std::map<std::string, std::string> errors)
      : log_(log), images_(std::move(images)), errors_(std::move(errors)) {}
  Result<std::optional<Bytes>> convert(std::string_view region_id) override {
    const std::string id(region_id);
    // Recorded before the lookup, so a request that ends in an error is still in the log.
    log_.asked.push_back(id);
    // Errors are looked up first, so a memory listed in both maps fails.
    if (auto error = errors_.find(id); error != errors_.end()) return fail(error->second);
    if (auto image = images_.find(id); image != images_.end()) return std::optional<Bytes>(image->second);
    // An empty optional is a success: the inspection skips this memory and goes on to the next,
    // whereas an error ends it.
    return std::optional<Bytes>{};
  }

 private:
  ConversionLog& log_;
  std::map<std::string, Bytes> images_;
  std::map<std::string, std::string> errors_;
};

FirmwareConverterFactory recording_converter(ConversionLog& log, std::map<std::string, Bytes> images = {},
                                             std::map<std::string, std::string> errors = {}) {
  // The log is captured by reference, so that the test can read it afterwards, and must outlive
  // the factory. The maps are captured by value, since the arguments, often temporaries, are gone
  // when the factory is called.
  return [&log, images, errors](const CatalogIndexEntry&, ByteView content, FirmwareFormat format)
             -> Result<std::unique_ptr<FirmwareConverter>> {
    ++log.opened;
    log.format = format;
    // The view belongs to the caller, so the bytes are copied for checks made after the inspection
    // has returned.
    log.content.assign(content.begin(), content.end());
    return std::unique_ptr<FirmwareConverter>(std::make_unique<RecordingConverter>(log, images, errors));
  };
}

// ---- the common start ------------------------------------------------------------------------

struct StartCase {
  const char* name;
  InspectFirmwareRequest request;
  const char* message;
};

// The first two cases each carry two faults, and the expected message shows which check comes
// first: the chip before Base64, and Base64 before the format. The empty-file cases use a valid
// chip and format, so they get past those checks.
TEST(FirmwareInspection, CommonChecksRunInOrder) {
  auto unpadded = request_for("pelk6f346b", "nonsense", "auto", "ab");
  // Two bytes encode to "YWI=". The decoder must refuse the text without its fill character
  // instead of accepting the shorter form.
  unpadded.data = "YWI";  // "ab" without its "=" fill
  auto not_base64 = request_for("nonsense-chip", "HEX", "auto", "ab");
  not_base64.data = "@@@@";
  // "EEP" is refused as a format here although a file named .eep is accepted: the file entry turns
  // that extension into "HEX" before the request is made.
  const StartCase cases[] = {
      {"unknown chip before Base64", not_base64, "当前器件不支持固件解析"},
      {"Base64 before format", unpadded, "固件内容不是有效 Base64"},
      {"lower-case format", request_for("pelk6f346b", "hex", "auto", kEmptyHex), "不支持的固件格式"},
      {"EEP is sent as HEX", request_for("pelk6f346b", "EEP", "auto", kEmptyHex), "不支持的固件格式"},
      {"empty HEX file", request_for("pelk6f346b", "HEX", "auto", ""), "固件文件为空"},
      {"empty BIN file for a slot", request_for("pelk6f346b", "BIN", "flash", ""), "固件文件为空"},
      {"empty HEX file for a PelkB part", request_for("pelk2f904", "HEX", "auto", ""), "固件文件为空"},
  };
  ConversionLog log;
  for (const auto& c : cases) {
    auto inspected = inspect_firmware_image(c.request, recording_converter(log));
    ASSERT_FALSE(inspected.ok()) << c.name;
    EXPECT_EQ(inspected.error(), c.message) << c.name;
  }
  // Checked once for the whole loop: none of these failures may get as far as opening the
  // converter.
  EXPECT_EQ(log.opened, 0);
}

TEST(FirmwareInspection, SourceDescribesTheDecodedFileAndJsonKeepsItsOrder) {
  const std::string content = hex_file({{0x0010, {0x01, 0x28, 0xFF, 0x3F}}});
  // The chip id has a leading space and capitals, so the lookup has to normalise it. The file
  // holds flash words alone under "auto", which succeeds with no regions and asks for an
  // assignment.
  auto inspected = inspect_firmware_image(request_for(" PELK2F904", "HEX", "auto", content, "fw.hex"));
  ASSERT_TRUE(inspected.ok()) << inspected.error();
  const FirmwareSource& source = inspected->source;
  EXPECT_EQ(source.id, "src-7");
  EXPECT_EQ(source.name, "fw.hex");
  // The size and checksum are those of the decoded HEX text, not of its Base64 form and not of the
  // four data bytes it describes.
  EXPECT_EQ(source.size, content.size());
  EXPECT_EQ(source.format, "HEX");
  EXPECT_EQ(source.checksum, crc32_hex(as_bytes(content)));
  EXPECT_EQ(source.modified_at, 1'700'000'000'123U);
  EXPECT_EQ(source.data, base64_encode(content));
  EXPECT_EQ(source.assignment, "auto");

  const Json json = firmware_inspection_json(*inspected);
  std::vector<std::string> keys;
  // Collected by iteration, so the test fails if the JSON type sorts its keys instead of keeping
  // the order in which they were added.
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "regions", "warnings", "assignmentRequired"}));
  keys.clear();
  for (const auto& item : json["source"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "size", "format", "checksum", "modifiedAt", "data",
                                            "assignment"}));
  // Empty lists must appear as empty arrays, not as null or a missing key.
  EXPECT_EQ(json["warnings"], Json::array());
  EXPECT_EQ(json["regions"], Json::array());
  EXPECT_EQ(json["assignmentRequired"], true);
}

// ---- PelkB chips -------------------------------------------------------------------------------

TEST(PelkbHexBase, WordRegionsByWordWidthEepromByTheFlashWord) {
  const CatalogIndexEntry* baseline = resolve_device_entry("pelk0f218");  // 12-bit core
  const CatalogIndexEntry* enhanced = resolve_device_entry("pelk1f1840");
  ASSERT_TRUE(baseline && enhanced);
  // HEX files count bytes, with two bytes for each program word. 0x200 is therefore word 0x100,
  // and the config word at 0x1FFE is word 0xFFF.
  EXPECT_EQ(pelkb_hex_base(*baseline, *region_info(*baseline, "userid")), 0x200U);
  EXPECT_EQ(pelkb_hex_base(*baseline, *region_info(*baseline, "config")), 0x1FFEU);
  // EEPROM is a byte memory, but its place in the HEX file follows the flash word width: 0xF000 *
  // 2 = 0x1E000.
  EXPECT_EQ(pelkb_hex_base(*enhanced, *region_info(*enhanced, "eeprom")), 0x1E000U);
  // A copy, because the flash region is removed from it and the catalog's own entry must stay as
  // it is for other tests.
  CatalogIndexEntry without_flash = *enhanced;
  std::erase_if(without_flash.regions, [](const CatalogRegionInfo& info) { return info.id == "flash"; });
  EXPECT_EQ(pelkb_hex_base(without_flash, *region_info(without_flash, "eeprom")), 0x1E000U);  // 2 by default
}

/// One PelkB inspection: the regions it answers (in order), or its error.
struct PelkbCase {
  const char* name;
  const char* chip;
  const char* format;
  const char* assignment;
  std::string content;
  // Compared when the case succeeds; failing cases leave it empty, and their assignment_required
  // value is not looked at either.
  std::vector<std::string> regions;
  bool assignment_required;
  const char* message;  // empty: succeeds
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failure would print the raw bytes of the struct in place of the case name.
void PrintTo(const PelkbCase& c, std::ostream* os) { *os << c.name; }

class PelkbInspection : public testing::TestWithParam<PelkbCase> {};

TEST_P(PelkbInspection, AnswersRegionsOrRefuses) {
  const PelkbCase& c = GetParam();
  ConversionLog log;
  // The recording converter is passed although no PelkB case needs one, so that a wrong turn into
  // the AVR path shows up in the log.
  auto inspected = inspect_firmware_image(request_for(c.chip, c.format, c.assignment, c.content),
                                          recording_converter(log));
  EXPECT_EQ(log.opened, 0) << "PelkB files never go to the tool";
  // The empty message marks a case that should succeed. It is a C string and must not be null,
  // since it is turned into a std::string here.
  if (std::string(c.message).empty()) {
    ASSERT_TRUE(inspected.ok()) << inspected.error();
    EXPECT_EQ(ids_of(inspected->regions), c.regions);
    EXPECT_EQ(inspected->assignment_required, c.assignment_required);
    EXPECT_TRUE(inspected->warnings.empty());
  } else {
    ASSERT_FALSE(inspected.ok());
    EXPECT_EQ(inspected.error(), c.message);
  }
}

// Four little-endian words, 0x2801, 0x3FFF, 0x1683 and 0x3000, from byte 0x10, which is word 8.
const std::string kPicFlashWords = hex_file({{0x0010, {0x01, 0x28, 0xFF, 0x3F, 0x83, 0x16, 0x00, 0x30}}});
// Two EEPROM bytes, 0x11 and 0x22, each in the low half of a word. The high halves show both
// accepted fill values, 0x00 and 0xFF.
const std::string kPicEepromWords = hex_file({{0x4200, {0x11, 0x00, 0x22, 0xFF}}});  // pelk2f904's EEPROM

// In FlashWordOnlyHalfGiven bytes 0, 1 and 3 are present: the span of four bytes is aligned, but
// byte 2 is missing, so the alignment check alone would not catch it. In EepromBeyondTwiceItsSize
// the window is 0x4200 to 0x43FF, and 0x4400 is the first address past it. The ELF text is split
// after "\x7F" because the E would otherwise be read as another hex digit. Case names become test
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, PelkbInspection,
    testing::Values(
        PelkbCase{"FlashOnlyAutoAsksForAssignment", "pelk2f904", "HEX", "auto", kPicFlashWords, {}, true, ""},
        PelkbCase{"FlashOnlyAssignedFlash", "pelk2f904", "HEX", "flash", kPicFlashWords, {"flash"}, false, ""},
        PelkbCase{"FlashOnlyAssignedConfigStillAsks", "pelk2f904", "HEX", "config", kPicFlashWords, {}, true, ""},
        PelkbCase{"FlashAndConfigWord", "pelk0f218", "HEX", "auto",
                  hex_file({{0x0000, {0x25, 0x0C, 0x06, 0x00}}, {0x1FFE, {0xEA, 0x0F}}}), {"flash", "config"}, false,
                  ""},
        PelkbCase{"ConfigWordAlone", "pelk0f218", "HEX", "auto", hex_file({{0x1FFE, {0xEA, 0x0F}}}), {"config"},
                  false, ""},
        PelkbCase{"FlashUseridConfigAndEeprom", "pelk2f904", "HEX", "auto",
                  hex_file({{0x0000, {0x01, 0x28}},
                            {0x4000, {0x01, 0x00, 0x02, 0x00}},
                            {0x400E, {0xE4, 0x3F, 0xFF, 0x3F}},
                            {0x4200, {0x11, 0x00}}}),
                  {"flash", "eeprom", "userid", "config1", "config2"}, false, ""},
        PelkbCase{"ChipIdWordIsNoRegion", "pelk2f904", "HEX", "auto", hex_file({{0x400C, {0x60, 0x20}}}), {}, false,
                  "PelkB 固件地址 0x400C 不属于当前器件的有效存储区"},
        PelkbCase{"AddressBeyondEveryRegion", "pelk0f218", "HEX", "auto", hex_file({{0x1000, {0x00, 0x00}}}), {},
                  false, "PelkB 固件地址 0x1000 不属于当前器件的有效存储区"},
        PelkbCase{"EepromPaddingMustBeBlank", "pelk2f904", "HEX", "auto", hex_file({{0x4200, {0x11, 0x12}}}), {},
                  false, "PelkB EEPROM HEX 地址 0x4201 的填充高字节应为 0x00 或 0xFF"},
        PelkbCase{"FlashEndsInsideAWord", "pelk2f904", "HEX", "flash", hex_file({{0x0000, {0x01, 0x28, 0x03}}}), {},
                  false, "FLASH 地址或长度未对齐存储字宽 2"},
        PelkbCase{"FlashWordOnlyHalfGiven", "pelk2f904", "HEX", "flash",
                  hex_file({{0x0000, {0x01, 0x28}}, {0x0003, {0x00}}}), {}, false,
                  "FLASH HEX 数据在地址 0x3 处只包含部分存储字"},
        PelkbCase{"HexWithoutData", "pelk2f904", "HEX", "auto", kEmptyHex, {}, false,
                  "Intel HEX 中没有有效数据"},
        PelkbCase{"HexReaderErrorsPassThrough", "pelk2f904", "HEX", "auto", ":0100000001FF\n:00000001FF\n", {},
                  false, "Intel HEX 校验和错误（记录地址 0x0000）"},
        PelkbCase{"AssignedRegionTheChipLacks", "pelk0f218", "HEX", "eeprom", kPicFlashWords, {}, false,
                  "当前器件没有 EEPROM 区域"},
        PelkbCase{"EepromAtItsBase", "pelk2f904", "HEX", "eeprom", kPicEepromWords, {"eeprom"}, false, ""},
        PelkbCase{"EepromBeyondTwiceItsSize", "pelk2f904", "HEX", "eeprom",
                  hex_file({{0x4200, {0x11, 0x00}}, {0x4400, {0x22, 0x00}}}), {}, false,
                  "EEPROM HEX 地址 0x4400 超出当前器件容量"},
        PelkbCase{"ElfRefusedAuto", "pelk2f904", "ELF", "auto", "\x7F" "ELF", {}, false,
                  "Pelk0/Pelk1/Pelk2 PelkB 固件暂不支持 ELF，请使用 Intel HEX 或 BIN"},
        PelkbCase{"ElfRefusedFlash", "pelk0f218", "ELF", "flash", "\x7F" "ELF", {}, false,
                  "Pelk0/Pelk1/Pelk2 PelkB 固件暂不支持 ELF，请使用 Intel HEX 或 BIN"},
        PelkbCase{"BinAutoAsksForAssignment", "pelk2f904", "BIN", "auto", std::string("\x01\x28", 2), {}, true, ""},
        PelkbCase{"BinFlash", "pelk2f904", "BIN", "flash", std::string("\x01\x28\xFF\x3F", 4), {"flash"}, false, ""},
        PelkbCase{"BinEeprom", "pelk2f904", "BIN", "eeprom", std::string("\x11\x22", 2), {"eeprom"}, false, ""},
        PelkbCase{"BinErasedFlashHasNoData", "pelk2f904", "BIN", "flash", std::string("\xFF\x3F\xFF\x3F", 4), {},
                  false, "固件文件中没有有效数据"},
        PelkbCase{"BinForConfigRefused", "pelk2f904", "BIN", "config", std::string("\x01\x28", 2), {}, false,
                  "PelkB CONFIG 文件必须使用 Intel HEX 格式"}),
    [](const testing::TestParamInfo<PelkbCase>& info) { return std::string(info.param.name); });

TEST(PelkbInspectionImages, AssignedFlashSpansTheFileAndTheLaterRecordWins) {
  // The third record rewrites the first word, and nothing covers bytes 0x14 to 0x17.
  const std::string content =
      hex_file({{0x0010, {0x01, 0x28, 0xFF, 0x3F}}, {0x0018, {0x00, 0x30}}, {0x0010, {0x02, 0x28}}});
  auto inspected = inspect_firmware_image(request_for("pelk2f904", "HEX", "flash", content));
  ASSERT_TRUE(inspected.ok()) << inspected.error();
  const FirmwareRegion& flash = region_named(*inspected, "flash");
  EXPECT_EQ(flash.start_address, 0x10U);
  // The end address is inclusive: 0x10 to 0x19 is ten bytes.
  EXPECT_EQ(flash.end_address, 0x19U);
  // The word 01 28 has been replaced by 02 28. The gap is filled with FF 3F, the erased 14-bit
  // word 0x3FFF in little-endian form, rather than with plain 0xFF bytes, which would not be a
  // valid word for this core.
  EXPECT_EQ(data_of(flash), (Bytes{0x02, 0x28, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0x00, 0x30}));
  EXPECT_EQ(flash.crc32, crc32_hex(data_of(flash)));
  EXPECT_EQ(flash.source_id, "src-7");
  EXPECT_EQ(flash.source_name, "app.hex");
}

TEST(PelkbInspectionImages, EepromWordsBecomeEepromBytes) {
  // At its HEX base the file holds one EEPROM byte per 16-bit word ...
  auto at_base = inspect_firmware_image(request_for("pelk2f904", "HEX", "eeprom", kPicEepromWords));
  ASSERT_TRUE(at_base.ok()) << at_base.error();
  EXPECT_EQ(data_of(region_named(*at_base, "eeprom")), (Bytes{0x11, 0x22}));
  // The start is counted within the EEPROM, so the HEX base 0x4200 becomes 0.
  EXPECT_EQ(region_named(*at_base, "eeprom").start_address, 0U);
  // ... the same layout when the split finds it among other regions ...
  auto split = inspect_firmware_image(
      request_for("pelk2f904", "HEX", "auto", hex_file({{0x0000, {0x01, 0x28}}, {0x4200, {0x11, 0x00, 0x22, 0x00}}})));
  ASSERT_TRUE(split.ok()) << split.error();
  EXPECT_EQ(data_of(region_named(*split, "eeprom")), (Bytes{0x11, 0x22}));
  // ... while a file with bytes below the base holds plain EEPROM addresses.
  auto plain = inspect_firmware_image(request_for("pelk2f904", "HEX", "eeprom", hex_file({{0x0004, {0x11, 0x22}}})));
  ASSERT_TRUE(plain.ok()) << plain.error();
  // Address 4 lies below the base 0x4200, so it is taken as it stands and not halved, and both
  // bytes are data: the 0x22 here would be refused as padding in the word layout.
  EXPECT_EQ(region_named(*plain, "eeprom").start_address, 4U);
  EXPECT_EQ(data_of(region_named(*plain, "eeprom")), (Bytes{0x11, 0x22}));
}

TEST(PelkbInspectionImages, ConfigWordIsTakenRelativeToItsBase) {
  auto inspected = inspect_firmware_image(
      request_for("pelk0f218", "HEX", "config", hex_file({{0x0000, {0x25, 0x0C}}, {0x1FFE, {0xEA, 0x0F}}})));
  // The flash word at 0x0000 lies below the config base. With "config" assigned it is left out
  // without an error, while "auto" would make a flash region of it.
  ASSERT_TRUE(inspected.ok()) << inspected.error();
  const FirmwareRegion& config = region_named(*inspected, "config");
  EXPECT_EQ(config.kind, "config");
  // 0x1FFE minus the region's base 0x1FFE.
  EXPECT_EQ(config.start_address, 0U);
  EXPECT_EQ(data_of(config), (Bytes{0xEA, 0x0F}));
}

// ---- AVR chips: fuse files ---------------------------------------------------------------------

TEST(FuseCandidates, FirstNamedMemoryAloneElseAllFour) {
  // This order is also the order of search and, for a file that names no memory, the order of the
  // bytes: address 0 is lfuse, 1 is hfuse and 2 is efuse.
  const std::vector<std::string> all{"lfuse", "hfuse", "efuse", "lock"};
  EXPECT_EQ(fuse_candidates("board-hfuse.hex"), std::vector<std::string>{"hfuse"});
  // The order of the list decides, not the place in the file name: efuse is tried before lock,
  // although "lock" comes first in the text.
  EXPECT_EQ(fuse_candidates("lock-and-efuse.hex"), std::vector<std::string>{"efuse"});
  EXPECT_EQ(fuse_candidates("lock.hex"), std::vector<std::string>{"lock"});
  // "fuses" does not contain any of the four names, so the file falls back to the whole list.
  EXPECT_EQ(fuse_candidates("fuses.hex"), all);
  EXPECT_EQ(fuse_candidates("board-HFUSE.hex"), all);  // callers lower-case the name first
}

struct FuseCase {
  const char* name;
  const char* chip;
  const char* file_name;
  const char* format;
  std::string content;
  std::vector<std::pair<std::string, std::uint8_t>> regions;  // id and its one byte
  const char* message;
};

void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }

class FuseFileInspection : public testing::TestWithParam<FuseCase> {};

TEST_P(FuseFileInspection, BytesGoToTheNamedFusesInAddressOrder) {
  const FuseCase& c = GetParam();
  ConversionLog log;
  auto inspected =
      inspect_firmware_image(request_for(c.chip, c.format, "config", c.content, c.file_name), recording_converter(log));
  EXPECT_EQ(log.opened, 0) << "fuse files never go to the tool";
  if (std::string(c.message).empty()) {
    ASSERT_TRUE(inspected.ok()) << inspected.error();
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(inspected->regions.size(), c.regions.size());
    for (std::size_t i = 0; i < c.regions.size(); ++i) {
      const FirmwareRegion& region = inspected->regions[i];
      EXPECT_EQ(region.id, c.regions[i].first);
      // The braces make a vector of one byte. Parentheses would make a vector of that many zero
      // bytes.
      EXPECT_EQ(data_of(region), Bytes{c.regions[i].second});
      EXPECT_EQ(region.size, 1U);
      // Each fuse is a memory of its own, so its region starts at 0 wherever its byte stood in the
      // file. Start and end are equal because the end is inclusive.
      EXPECT_EQ(region.start_address, 0U);
      EXPECT_EQ(region.end_address, 0U);
      EXPECT_EQ(region.crc32, crc32_hex(Bytes{c.regions[i].second}));
    }
    EXPECT_FALSE(inspected->assignment_required);
  } else {
    ASSERT_FALSE(inspected.ok());
    EXPECT_EQ(inspected.error(), c.message);
  }
}

// A byte for a fuse the chip lacks is dropped as long as another byte finds a home; when nothing
// is left, as for the efuse file on pelk6f26, the inspection fails. In ByteWrittenTwiceCountsOnce
// the later 0xE2 replaces 0xAA and lfuse appears once. The mixed-case name "Board-HFuse.HEX" shows
// that the name is lower-cased before the search.
INSTANTIATE_TEST_SUITE_P(
    Cases, FuseFileInspection,
    testing::Values(
        FuseCase{"NamedFuse", "pelk6f346b", "board-hfuse.hex", "HEX", hex_file({{0x0000, {0xD9}}}), {{"hfuse", 0xD9}},
                 ""},
        FuseCase{"NamedFuseIgnoresTheAddress", "pelk6f346b", "Board-HFuse.HEX", "HEX", hex_file({{0x0001, {0xD9}}}),
                 {{"hfuse", 0xD9}}, ""},
        FuseCase{"AllThreeFuses", "pelk6f346b", "fuses.hex", "HEX", hex_file({{0x0000, {0xE2, 0xD9, 0xFD}}}),
                 {{"lfuse", 0xE2}, {"hfuse", 0xD9}, {"efuse", 0xFD}}, ""},
        FuseCase{"ChipWithoutEfuseDropsItsByte", "pelk6f26", "fuses.hex", "HEX",
                 hex_file({{0x0000, {0xE2, 0xD9, 0xFD}}}), {{"lfuse", 0xE2}, {"hfuse", 0xD9}}, ""},
        FuseCase{"OrderIsByAddress", "pelk6f346b", "fuses.hex", "HEX",
                 hex_file({{0x0002, {0xFD}}, {0x0000, {0xE2}}, {0x0001, {0xD9}}}),
                 {{"lfuse", 0xE2}, {"hfuse", 0xD9}, {"efuse", 0xFD}}, ""},
        FuseCase{"ByteWrittenTwiceCountsOnce", "pelk6f346b", "fuses.hex", "HEX",
                 hex_file({{0x0000, {0xAA}}, {0x0000, {0xE2, 0xD9}}}), {{"lfuse", 0xE2}, {"hfuse", 0xD9}}, ""},
        FuseCase{"NotHex", "pelk6f346b", "fuses.bin", "BIN", std::string("\xE2", 1), {},
                 "Fuse/Lock 配置文件必须使用 Intel HEX 格式"},
        FuseCase{"NoData", "pelk6f346b", "fuses.hex", "HEX", kEmptyHex, {}, "配置文件中没有有效数据"},
        FuseCase{"ChipLacksTheNamedFuse", "pelk6f26", "board-efuse.hex", "HEX", hex_file({{0x0000, {0xFD}}}), {},
                 "配置文件中未找到当前器件支持的 Fuse/Lock 数据"}),
    [](const testing::TestParamInfo<FuseCase>& info) { return std::string(info.param.name); });

// ---- AVR chips: conversion plans ---------------------------------------------------------------

/// One AVR inspection through the recording converter: the memories it asked the converter
/// for (none: the converter was never opened), or the error before any conversion.
struct PlanCase {
  const char* name;
  const char* chip;
  const char* format;
  const char* assignment;
  std::string content;
  // An empty list differs from none: the converter was opened once but not asked for any memory,
  // as happens when the assignment is not a memory of the chip.
  std::optional<std::vector<std::string>> conversions;  // none: answered without the tool
  bool assignment_required;
  const char* message;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class AvrConversionPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(AvrConversionPlan, AsksTheConverterForTheRightMemories) {
  const PlanCase& c = GetParam();
  ConversionLog log;
  // Every asked memory converts to one byte, so that each conversion makes a region.
  std::map<std::string, Bytes> images;
  // Every region of the chip gets an image, so an unexpected request would make an extra region
  // and be noticed. The byte must not be 0xFF, because an erased image may make no region. The
  // chip must exist in the catalog, as the entry is used unchecked.
  for (const auto& id : resolve_device_entry(c.chip)->region_ids) images[id] = Bytes{0x5A};
  auto inspected = inspect_firmware_image(request_for(c.chip, c.format, c.assignment, c.content),
                                          recording_converter(log, images));
  // Checked before the result, since failing cases also state whether the converter was reached.
  if (c.conversions) {
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(log.asked, *c.conversions);
  } else {
    EXPECT_EQ(log.opened, 0);
  }
  if (std::string(c.message).empty()) {
    ASSERT_TRUE(inspected.ok()) << inspected.error();
    EXPECT_EQ(inspected->assignment_required, c.assignment_required);
    // Regions must follow the order of the requests; a case answered without the tool has none.
    EXPECT_EQ(ids_of(inspected->regions), c.conversions.value_or(std::vector<std::string>{}));
  } else {
    ASSERT_FALSE(inspected.ok());
    EXPECT_EQ(inspected.error(), c.message);
  }
}

using Ids = std::vector<std::string>;
const std::string kAvrFlash = hex_file({{0x0000, {0x0C, 0x94, 0x34, 0x00}}});
// In the combined AVR address space flash starts at 0, EEPROM at 0x810000, fuses at 0x820000, the
// lock byte at 0x830000 and the signature at 0x840000.
const std::string kAvrEeprom = hex_file({{0x810000, {0x11, 0x22}}});

// The limits are tested at the first address outside: 0x8000 is 32768, the flash size, and
// 0x810400 is EEPROM offset 0x400, or 1024. One fuse byte at 0x820001 requests every fuse the chip
// has. HEX plans list the fuses as lfuse, hfuse, efuse, but an ELF plan follows the catalog's
// order, with efuse first.
INSTANTIATE_TEST_SUITE_P(
    Cases, AvrConversionPlan,
    testing::Values(
        PlanCase{"FlashOnlyHexAutoAsks", "pelk6f346b", "HEX", "auto", kAvrFlash, std::nullopt, true, ""},
        PlanCase{"FlashOnlyHexAssignedFlash", "pelk6f346b", "HEX", "flash", kAvrFlash, Ids{"flash"}, false, ""},
        PlanCase{"FlashOnlyHexAssignedEeprom", "pelk6f346b", "HEX", "eeprom", kAvrFlash, Ids{"eeprom"}, false, ""},
        PlanCase{"CombinedFlashAndEeprom", "pelk6f346b", "HEX", "auto",
                 hex_file({{0x0000, {0x0C, 0x94}}, {0x810000, {0x11}}}), Ids{"flash", "eeprom"}, false, ""},
        PlanCase{"CombinedWithOneFuseTakesAllThree", "pelk6f346b", "HEX", "auto",
                 hex_file({{0x0000, {0x0C}}, {0x810000, {0x11}}, {0x820001, {0xD9}}}),
                 Ids{"flash", "eeprom", "lfuse", "hfuse", "efuse"}, false, ""},
        PlanCase{"CombinedFusesOfAChipWithoutEfuse", "pelk6f26", "HEX", "auto", hex_file({{0x820000, {0xE2, 0xD9}}}),
                 Ids{"lfuse", "hfuse"}, false, ""},
        PlanCase{"CombinedLock", "pelk6f346b", "HEX", "auto", hex_file({{0x830000, {0xFC}}}), Ids{"lock"}, false, ""},
        PlanCase{"CombinedSignatureIsNoRegion", "pelk6f346b", "HEX", "auto",
                 hex_file({{0x0000, {0x0C}}, {0x840000, {0x1E}}}), std::nullopt, false,
                 "固件地址 0x840000 不属于当前器件的有效存储区"},
        PlanCase{"CombinedEepromBeyondItsSize", "pelk6f346b", "HEX", "auto", hex_file({{0x810400, {0x11}}}),
                 std::nullopt, false, "固件地址 0x810400 不属于当前器件的有效存储区"},
        PlanCase{"CombinedFlashBeyondItsSize", "pelk6f346b", "HEX", "auto",
                 hex_file({{0x8000, {0x0C}}, {0x810000, {0x11}}}), std::nullopt, false,
                 "固件地址 0x8000 不属于当前器件的有效存储区"},
        PlanCase{"FlashOnlyHexBeyondTheFlash", "pelk6f346b", "HEX", "auto", hex_file({{0x8000, {0x0C}}}),
                 std::nullopt, false, "FLASH 地址 0x8000 超出器件 32768 字节容量"},
        PlanCase{"EepromHexInTheCombinedSpace", "pelk6f346b", "HEX", "eeprom", kAvrEeprom, Ids{"eeprom"}, false, ""},
        PlanCase{"EepromHexAssignedFlash", "pelk6f346b", "HEX", "flash", kAvrEeprom, std::nullopt, false,
                 "FLASH 地址 0x810000 超出当前槽位 32768 字节容量"},
        PlanCase{"EepromHexBeyondTheEeprom", "pelk6f346b", "HEX", "eeprom", hex_file({{0x0400, {0x11}}}),
                 std::nullopt, false, "EEPROM 地址 0x400 超出当前槽位 1024 字节容量"},
        PlanCase{"HexReaderErrorsPassThrough", "pelk6f346b", "HEX", "flash", ":0100000001FF\n:00000001FF\n",
                 std::nullopt, false, "Intel HEX 校验和错误（记录地址 0x0000）"},
        PlanCase{"HexForAFuse", "pelk6f346b", "HEX", "hfuse", hex_file({{0x0000, {0xD9}}}), Ids{"hfuse"}, false, ""},
        PlanCase{"BinAutoAsks", "pelk6f346b", "BIN", "auto", std::string("\x0C\x94", 2), std::nullopt, true, ""},
        PlanCase{"BinEeprom", "pelk6f346b", "BIN", "eeprom", std::string("\x11\x22", 2), Ids{"eeprom"}, false, ""},
        PlanCase{"ElfAutoTakesEveryRegionButTheSignature", "pelk6f346b", "ELF", "auto", "\x7F" "ELF",
                 Ids{"flash", "eeprom", "efuse", "hfuse", "lfuse", "lock"}, false, ""},
        PlanCase{"ElfAssignedFlash", "pelk6f346b", "ELF", "flash", "\x7F" "ELF", Ids{"flash"}, false, ""},
        PlanCase{"AssignmentTheChipLacks", "pelk6f26", "BIN", "efuse", std::string("\xFD", 1), Ids{}, false,
                 "固件中未找到适用于当前器件的存储区"},
        PlanCase{"AssignmentIsNoMemoryName", "pelk6f346b", "BIN", "flash:w:/etc/passwd", std::string("\x01", 1),
                 Ids{}, false, "固件中未找到适用于当前器件的存储区"}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(AvrInspection, ReadBackImagesBecomeRegionsInPlanOrder) {
  // The read-back image covers the whole flash, erased except for four bytes at 0x10, so the
  // inspection has to cut it down to the used range.
  Bytes flash(32768, 0xFF);
  for (std::size_t i = 0; i < 4; ++i) flash[0x10 + i] = static_cast<std::uint8_t>(0xA0 + i);
  ConversionLog log;
  const std::string content = hex_file({{0x0010, {0xA0, 0xA1, 0xA2, 0xA3}}, {0x810000, {0x11}}, {0x820000, {0xE2}}});
  // The EEPROM image is left out (the tool found nothing for it), the fuses read back whole.
  const auto converter = recording_converter(log, {{"flash", flash}, {"lfuse", {0xE2}}, {"hfuse", {0xFF}}});
  auto inspected = inspect_firmware_image(request_for("pelk6f346b", "HEX", "auto", content), converter);
  ASSERT_TRUE(inspected.ok()) << inspected.error();
  EXPECT_EQ(log.format, FirmwareFormat::Hex);
  // The converter gets the decoded file itself, still HEX text, not a parsed image.
  EXPECT_EQ(log.content, Bytes(content.begin(), content.end()));
  EXPECT_EQ(log.asked, (Ids{"flash", "eeprom", "lfuse", "hfuse", "efuse"}));
  // Five memories were asked for but three regions result: eeprom and efuse have no image in the
  // map and are skipped without a warning or an error being needed.
  EXPECT_EQ(ids_of(inspected->regions), (Ids{"flash", "lfuse", "hfuse"}));
  const FirmwareRegion& image = inspected->regions[0];
  EXPECT_EQ(image.start_address, 0x10U);
  EXPECT_EQ(image.end_address, 0x13U);
  EXPECT_EQ(data_of(image), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
  // A fuse value of 0xFF is kept, although the same byte counts as erased in flash.
  EXPECT_EQ(data_of(inspected->regions[2]), Bytes{0xFF});
  EXPECT_FALSE(inspected->assignment_required);
}

TEST(AvrInspection, ConverterErrorsEndTheInspection) {
  ConversionLog log;
  // Flash converts and eeprom fails, so the test can show that the finished flash region is not
  // returned as a partial result.
  const auto converter = recording_converter(log, {{"flash", {0x01}}}, {{"eeprom", "读取 eeprom 解析结果失败：x"}});
  auto inspected = inspect_firmware_image(request_for("pelk6f346b", "ELF", "auto", "\x7F" "ELF"), converter);
  ASSERT_FALSE(inspected.ok());
  EXPECT_EQ(inspected.error(), "读取 eeprom 解析结果失败：x");
  // The error stops the plan at once: the fuses and the lock byte, which an ELF plan would ask for
  // next, are missing from the list.
  EXPECT_EQ(log.asked, (Ids{"flash", "eeprom"}));
}

TEST(AvrInspection, ErasedImagesMakeNoRegion) {
  ConversionLog log;
  auto inspected = inspect_firmware_image(request_for("pelk6f346b", "BIN", "flash", std::string(4, '\xFF')),
                                          recording_converter(log, {{"flash", Bytes(32768, 0xFF)}}));
  // The conversion itself worked, but an erased image leaves no region, and an inspection without
  // regions or an assignment to ask for is an error.
  ASSERT_FALSE(inspected.ok());
  EXPECT_EQ(inspected.error(), "固件中未找到适用于当前器件的存储区");
}

TEST(AvrInspection, ConverterThatCannotBePreparedEndsTheInspection) {
  const std::string full = "无法创建固件解析临时目录：No space left on device (os error 28)";
  // Fails in the factory, before any converter exists. The text must reach the caller unchanged,
  // system error included.
  const FirmwareConverterFactory broken = [&](const CatalogIndexEntry&, ByteView, FirmwareFormat)
      -> Result<std::unique_ptr<FirmwareConverter>> { return fail(full); };
  auto inspected = inspect_firmware_image(request_for("pelk6f346b", "HEX", "flash", kAvrFlash), broken);
  ASSERT_FALSE(inspected.ok());
  EXPECT_EQ(inspected.error(), full);
}

// ---- one conversion's tool arguments -----------------------------------------------------------

TEST(DryrunConversionArgs, WriteThenRawReadBackThenVerbosity) {
  // On Linux a backslash is an ordinary character of a folder's name and stays as it is.
  EXPECT_EQ(dryrun_conversion_args("/rt/avrdude.conf", "atmega328p", "flash", "/tmp/a\\b/source.hex",
                                   FirmwareFormat::Hex, "/tmp/a\\b/flash.bin", 0),
            (Ids{"-C", "/rt/avrdude.conf", "-c", "dryrun", "-p", "atmega328p", "-V", "-U",
                 "flash:w:/tmp/a\\b/source.hex:i", "-U", "flash:r:/tmp/a\\b/flash.bin:r"}));
  const auto elf = dryrun_conversion_args("/rt/avrdude.conf", "atmega328pb", "lfuse", "/t/source.elf",
                                          FirmwareFormat::Elf, "/t/lfuse.bin", 6);
  // Index 8 is the write operation, after four option pairs or flags and the first "-U". Its last
  // letter gives the input format: i for Intel HEX, e for ELF, r for raw. The tool runs its
  // operations in the order given, so this one has to come before the read-back.
  EXPECT_EQ(elf.at(8), "lfuse:w:/t/source.elf:e");
  // A verbosity of 6 is capped at four flags.
  EXPECT_EQ(std::count(elf.begin(), elf.end(), "-v"), 4);
  EXPECT_EQ(elf.back(), "-v");
  EXPECT_EQ(dryrun_conversion_args("c", "p", "eeprom", "/t/source.bin", FirmwareFormat::Bin, "/t/eeprom.bin", 0).at(8),
            "eeprom:w:/t/source.bin:r");
}

// ---- a file on disk -------------------------------------------------------------------------------

class FirmwareFile : public testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  testing_support::TempDir dir_{"pelk-firmware-file-"};
};

TEST_F(FirmwareFile, FormatComesFromTheExtension) {
  // The last extension counts, in any case: "v1.2.hex" is HEX, while "fw.hex.bak" below is
  // refused.
  const std::pair<const char*, const char*> cases[] = {
      {"FW.Eep", "HEX"}, {"fw.hex", "HEX"}, {"fw.HEX", "HEX"}, {"image.Bin", "BIN"}, {"app.elf", "ELF"},
      {"v1.2.hex", "HEX"}};
  for (const auto& [name, format] : cases) {
    // Neither the content "x" nor the chip "c" is valid. Building a request does not check them;
    // that is left to the inspection.
    auto request = firmware_file_request(write(name, "x"), "s", "c", "auto");
    ASSERT_TRUE(request.ok()) << name << ": " << request.error();
    EXPECT_EQ(request->format, format) << name;
    EXPECT_EQ(request->name, name);
  }
  for (const char* name : {"fw.txt", "noextension", "fw.", "fw.hex.bak"}) {
    auto request = firmware_file_request(write(name, "x"), "s", "c", "auto");
    ASSERT_FALSE(request.ok()) << name;
    EXPECT_EQ(request.error(), "不支持的固件格式") << name;
  }
}

TEST_F(FirmwareFile, RequestCarriesTheContentTimeAndArguments) {
  const std::string content("\x01\x02\xFF", 3);
  const auto path = write("image.bin", content);
  const auto modified = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1'650'000'000'987));
  // The file clock may have another epoch than the system clock, so the time is converted. The 987
  // milliseconds show that the time is not cut to whole seconds.
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(modified));
  auto request = firmware_file_request(path, "source-1", "pelk6f346b", "eeprom");
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request->source_id, "source-1");
  EXPECT_EQ(request->chip_id, "pelk6f346b");
  EXPECT_EQ(request->assignment, "eeprom");
  EXPECT_EQ(request->modified_at, 1'650'000'000'987U);
  EXPECT_EQ(request->data, base64_encode(content));
}

TEST_F(FirmwareFile, PathsThatAreNoFirmwareFile) {
  // The folder has a valid firmware extension, so it must be refused for what it is and not for
  // its name.
  std::filesystem::create_directory(dir_.path() / "folder.hex");
  // The file with the 0xFF byte really exists, so its error comes from a name that is not valid
  // UTF-8 and not from a failed read.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir_.path() / "folder.hex", "所选路径不是固件文件"},
      {dir_.path() / "missing.hex", "无法读取固件文件：No such file or directory (os error 2)"},
      {write(std::string("bad\xFF.hex"), "x"), "固件文件名无效"},
  };
  for (const auto& [path, message] : cases) {
    auto request = firmware_file_request(path, "s", "c", "auto");
    ASSERT_FALSE(request.ok()) << path;
    EXPECT_EQ(request.error(), message) << path;
  }
}

// A FIFO without writer once held the thread forever, and /dev/zero or a huge sparse file
// were read until memory ran out; a NUL byte ended the name early and read another file.
TEST_F(FirmwareFile, SpecialFilesHugeFilesAndNulBytesAreRefusedWithoutReading) {
  const auto fifo = dir_.path() / "pipe.hex";
  // Opening a FIFO for reading blocks until a writer appears, so the kind of the file has to be
  // known before a blocking open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir_.path() / "huge.bin";
  { std::ofstream(huge).put('x'); }
  // The ull suffix is needed: 6 << 30 does not fit in a 32-bit int.
  std::filesystem::resize_file(huge, 6ull << 30);  // sparse: no disk space taken
  const auto limit = write("limit.bin", "");
  // Exactly the limit, which is still accepted; the file below is one byte longer and refused.
  std::filesystem::resize_file(limit, kMaxFirmwareFileBytes);
  const auto over = write("over.bin", "");
  std::filesystem::resize_file(over, kMaxFirmwareFileBytes + 1);
  // Exists so that a path cut at its NUL byte would open this file and succeed, which would make
  // the test fail. The length 5 below keeps the NUL and ".bin" in the path.
  const auto real = write("real.hex", "x");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {fifo, "所选路径不是固件文件"},
      {"/dev/zero", "所选路径不是固件文件"},
      {huge, "固件文件超过 64 MB 限制"},
      {over, "固件文件超过 64 MB 限制"},
      {std::filesystem::path(real.native() + std::string("\0.bin", 5)),
       "无法读取固件文件：Invalid argument (os error 22)"},
  };
  // "/dev/zero" has no extension, yet the expected message is about the kind of file, so that
  // check comes before the one on the format.
  for (const auto& [path, message] : cases) {
    auto request = firmware_file_request(path, "s", "c", "auto");
    ASSERT_FALSE(request.ok()) << path;
    EXPECT_EQ(request.error(), message) << path;
  }
  EXPECT_TRUE(firmware_file_request(limit, "s", "c", "auto").ok());
}

TEST_F(FirmwareFile, LoadedFileIsInspected) {
  const std::string content = hex_file({{0x0000, {0x25, 0x0C}}, {0x1FFE, {0xEA, 0x0F}}});
  // Runs the whole way from path to regions: the mixed-case .Eep extension becomes "HEX", and the
  // PelkB chip needs no conversion tool.
  auto inspected = load_firmware_file(write("BLINK.Eep", content), "s-9", "pelk0f218", "auto");
  ASSERT_TRUE(inspected.ok()) << inspected.error();
  EXPECT_EQ(inspected->source.format, "HEX");
  EXPECT_EQ(inspected->source.name, "BLINK.Eep");
  EXPECT_EQ(inspected->source.size, content.size());
  EXPECT_EQ(ids_of(inspected->regions), (Ids{"flash", "config"}));
  // Errors from both halves come back through the same result: this one from reading the path, the
  // next from an empty file.
  EXPECT_EQ(load_firmware_file(dir_.path(), "s", "pelk0f218", "auto").error(), "所选路径不是固件文件");
  EXPECT_EQ(load_firmware_file(write("empty.hex", ""), "s", "pelk6f346b", "auto").error(), "固件文件为空");
}

}  // namespace
}  // namespace pelk
