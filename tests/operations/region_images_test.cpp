// Preparing firmware regions into tool files: the shaping of each image (trimming, masking,
// alignment, calibration words, range), the files and their content, the refusals, the order
// of memory kinds and the write arguments.

#include "operations/region_images.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "operations/catalog_fixtures.hpp"
#include "support/file_text.hpp"
#include "support/intel_hex_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;
using testing_support::intel_hex_text;
using testing_support::read_text;
using testing_support::TempDir;

// Builds an enabled region with the bytes as Base64. The kind is "fuse" for every id, flash
// included, so the checks can tell that it is carried over and not derived from the id.
FirmwareRegion firmware(std::string id, const Bytes& bytes, std::uint64_t start = 0) {
  FirmwareRegion region;
  region.id = std::move(id);
  region.kind = "fuse";
  region.source_id = "src-1";
  region.source_name = "image.hex";
  region.start_address = start;
  region.data = base64_encode(bytes);
  region.enabled = true;
  // What the request claims about its image is not trusted.
  region.size = 999;
  region.valid_length = 998;
  region.end_address = 997;
  region.crc32 = "DEADBEEF";
  return region;
}

/// A PelkB chip whose factory OSCCAL word sits at flash word 2.
CatalogIndexEntry pic_with_osccal() {
  // Word address 2 is byte offset 4, so in an image that starts at 0 the calibration word takes
  // bytes 4 and 5.
  auto entry = pic_entry();
  entry.osccal_word_addresses = {2};
  return entry;
}

// One accepted region with its expected result. The start is listed separately from the request
// because trimming leading erased data moves it forward.
struct PreparedCase {
  const char* name;
  CatalogIndexEntry entry;
  FirmwareRegion request;
  std::uint64_t start;      // normalised start address
  Bytes bytes;              // final bytes
  std::string file_name;
  std::string file_content;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure, instead
// of dumping the struct's raw bytes.
void PrintTo(const PreparedCase& c, std::ostream* os) { *os << c.name; }

class PreparedRegionCases : public ::testing::TestWithParam<PreparedCase> {};

TEST_P(PreparedRegionCases, ShapesTheImageAndWritesItsFile) {
  const PreparedCase& c = GetParam();
  TempDir dir("pelk-region-images-");
  // Only one region is requested, so front() below is the whole result. The ASSERT checks must
  // come first, since a failed result has no value to dereference.
  auto prepared = prepare_region_files(c.entry, {c.request}, dir.path());
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(prepared->size(), 1U);
  const PreparedRegion& p = prepared->front();
  EXPECT_EQ(p.bytes, c.bytes);
  EXPECT_EQ(p.file, dir.path() / c.file_name);
  EXPECT_EQ(read_text(p.file), c.file_content);

  const FirmwareRegion& r = p.region;
  EXPECT_EQ(r.start_address, c.start);
  // The request claimed 999, 998, 997 and DEADBEEF; these fields must be recomputed from the final
  // bytes.
  EXPECT_EQ(r.size, c.bytes.size());
  EXPECT_EQ(r.valid_length, c.bytes.size());
  // The end address is inclusive: two bytes starting at 6 end at 7.
  EXPECT_EQ(r.end_address, c.start + c.bytes.size() - 1);
  EXPECT_EQ(r.crc32, crc32_hex(c.bytes));
  EXPECT_EQ(r.data, base64_encode(c.bytes));
  EXPECT_TRUE(r.enabled);
  // Identity and source fields pass through unchanged, whatever was done to the data.
  EXPECT_EQ(r.id, c.request.id);
  EXPECT_EQ(r.kind, "fuse");
  EXPECT_EQ(r.source_id, "src-1");
  EXPECT_EQ(r.source_name, "image.hex");
}

// Three blocks of 16 bytes, the size of one hex record: programmed, erased, programmed. The erased
// block fills a record exactly, so it can be left out of the file while remaining in the bytes.
Bytes flash_with_erased_middle() {
  Bytes bytes(48, 0xFF);
  std::fill(bytes.begin(), bytes.begin() + 16, 0x01);
  std::fill(bytes.begin() + 32, bytes.end(), 0x02);
  return bytes;
}

// The EEPROM case starts at 4 and loses two leading bytes, so it begins at 6. The erased-middle
// flash keeps all 48 bytes, but its file jumps from address 0 to 0x20. Userid keeps its leading
// erased word, because it is not trimmed. In the OSCCAL case the word 0x1234 at byte 4 becomes
// 0x3FFF. Raw file contents are built from C strings, which end at the first zero byte, so a new
// case containing one needs an explicit length. Names become test names and must be unique, with
// no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Regions, PreparedRegionCases,
    ::testing::Values(
        PreparedCase{"FuseByte", avr_entry(), firmware("lfuse", {0x62}, 0), 0, {0x62}, "lfuse.bin", "\x62"},
        PreparedCase{"EepromTrimmedAtBothEnds", avr_entry(), firmware("eeprom", {0xFF, 0xFF, 0x11, 0x22, 0xFF}, 4), 6,
                     {0x11, 0x22}, "eeprom.hex", intel_hex_text(6, {0x11, 0x22})},
        PreparedCase{"FlashRecordsOfErasedFillLeftOut", avr_entry(), firmware("flash", flash_with_erased_middle()), 0,
                     flash_with_erased_middle(), "flash.hex",
                     testing_support::intel_hex_record(0, Bytes(16, 0x01)) +
                         testing_support::intel_hex_record(0x20, Bytes(16, 0x02)) + ":00000001FF\n"},
        PreparedCase{"UseridKeepsEveryRecord", pic_entry(), firmware("userid", {0xFF, 0x3F, 0x01, 0x00}), 0,
                     {0xFF, 0x3F, 0x01, 0x00}, "userid.hex", intel_hex_text(0, {0xFF, 0x3F, 0x01, 0x00})},
        // A word of all ones between programmed words carries only the implemented bits.
        PreparedCase{"PicFlashWordsMasked", pic_entry(), firmware("flash", {0x01, 0x00, 0xFF, 0xFF, 0x02, 0xC0}), 0,
                     {0x01, 0x00, 0xFF, 0x3F, 0x02, 0x00}, "flash.hex",
                     intel_hex_text(0, {0x01, 0x00, 0xFF, 0x3F, 0x02, 0x00})},
        // At the ends such words count as erased and are trimmed first.
        PreparedCase{"PicFlashErasedEdgesTrimmed", pic_entry(), firmware("flash", {0xFF, 0xFF, 0x01, 0x00, 0xFF, 0x3F}),
                     2, {0x01, 0x00}, "flash.hex", intel_hex_text(2, {0x01, 0x00})},
        PreparedCase{"OsccalWordKeepsTheErasedValue", pic_with_osccal(),
                     firmware("flash", {0x01, 0x00, 0x02, 0x00, 0x34, 0x12, 0x04, 0x00}), 0,
                     {0x01, 0x00, 0x02, 0x00, 0xFF, 0x3F, 0x04, 0x00}, "flash.hex",
                     intel_hex_text(0, {0x01, 0x00, 0x02, 0x00, 0xFF, 0x3F, 0x04, 0x00})},
        PreparedCase{"ImageEndingBeforeTheOsccalWordUnchanged", pic_with_osccal(),
                     firmware("flash", {0x01, 0x00, 0x02, 0x00}), 0, {0x01, 0x00, 0x02, 0x00}, "flash.hex",
                     intel_hex_text(0, {0x01, 0x00, 0x02, 0x00})},
        PreparedCase{"ConfigurationWordRaw", pic_entry(), firmware("config2", {0x84, 0x3F}), 0, {0x84, 0x3F},
                     "config2.bin", "\x84\x3F"}),
    [](const auto& info) { return std::string(info.param.name); });

// The error is compared as the full text, so a changed message or a different check answering
// first both fail the case.
struct RefusalCase {
  const char* name;
  CatalogIndexEntry entry;
  FirmwareRegion request;
  std::string error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// A fixture type of its own keeps this table apart from the accepted cases, because parameterised
// tests run with every value bound to their suite.
class RegionRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RegionRefusals, EndThePreparation) {
  const RefusalCase& c = GetParam();
  TempDir dir("pelk-region-images-");
  auto prepared = prepare_region_files(c.entry, {c.request}, dir.path());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), c.error);
}

// Swaps the encoded text after firmware() has built the region, which allows data that
// base64_encode would not produce, such as "Yg" without its padding.
FirmwareRegion with_data(FirmwareRegion region, std::string data) {
  region.data = std::move(data);
  return region;
}

// One byte at this start address makes start plus length wrap to 0, which a plain comparison with
// the region size would accept.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Several cases fix the order of the checks. Empty flash reports no valid data because trimming
// runs before the length check, while an empty fuse, which is not trimmed, reaches the length
// check. Odd PIC flash fails inside trimming with the data-length message; config1 at start 1
// fails the later check of address and length. The EEPROM case would end at 1020 + 8 = 1028, past
// the region. Ids are matched with exact letter case.
INSTANTIATE_TEST_SUITE_P(
    Regions, RegionRefusals,
    ::testing::Values(
        RefusalCase{"SignatureEvenWhenListed", avr_entry(), firmware("signature", {1, 2, 3}), "不支持操作区域 signature"},
        RefusalCase{"IdInOtherLetterCase", avr_entry(), firmware("Flash", {1}), "不支持操作区域 Flash"},
        RefusalCase{"RegionTheChipLacks", pic_entry(), firmware("lfuse", {1}), "不支持操作区域 lfuse"},
        RefusalCase{"Base64WithoutPadding", avr_entry(), with_data(firmware("lfuse", {}), "Yg"),
                    "lfuse 固件数据不是有效 Base64"},
        RefusalCase{"EmptyFuse", avr_entry(), firmware("lfuse", {}), "lfuse 固件数据长度无效"},
        RefusalCase{"EmptyFlashTrimmedFirst", avr_entry(), firmware("flash", {}), "flash 固件区域没有有效数据"},
        RefusalCase{"AllErasedFlash", avr_entry(), firmware("flash", Bytes(64, 0xFF)), "flash 固件区域没有有效数据"},
        RefusalCase{"OnlyErasedPicWords", pic_entry(), firmware("flash", {0xFF, 0x3F, 0xFF, 0xFF}),
                    "flash 固件区域没有有效数据"},
        RefusalCase{"AllErasedEeprom", avr_entry(), firmware("eeprom", Bytes(8, 0xFF)), "eeprom 固件区域没有有效数据"},
        RefusalCase{"OddPicFlash", pic_entry(), firmware("flash", {0x01, 0x00, 0x02}), "FLASH 数据长度未对齐存储字宽 2"},
        RefusalCase{"UnalignedWordStart", pic_entry(), firmware("config1", {0x84, 0x3F}, 1),
                    "CONFIG1 地址或长度未对齐存储字宽 2"},
        RefusalCase{"FuseTooLong", avr_entry(), firmware("lfuse", {0x62, 0x00}), "lfuse 固件数据长度无效"},
        RefusalCase{"EepromPastItsEnd", avr_entry(), firmware("eeprom", Bytes(8, 0x11), 1020), "eeprom 固件数据长度无效"},
        RefusalCase{"StartPlusLengthOverflows", avr_entry(), firmware("lfuse", {0x62}, kMax), "lfuse 固件地址溢出"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrepareRegionFiles, NeedsAnEnabledRegion) {
  TempDir dir("pelk-region-images-");
  auto disabled = firmware("lfuse", {0x62});
  disabled.enabled = false;
  // Two disabled regions and an empty list give the same error, so what counts is the number of
  // enabled regions, not the length of the list.
  EXPECT_EQ(prepare_region_files(avr_entry(), {disabled, disabled}, dir.path()).error(), "没有启用任何固件区域");
  EXPECT_EQ(prepare_region_files(avr_entry(), {}, dir.path()).error(), "没有启用任何固件区域");
  // A disabled region is skipped before any check: its bad data does not matter.
  disabled.data = "not base64";
  auto prepared = prepare_region_files(avr_entry(), {disabled, firmware("hfuse", {0xD9})}, dir.path());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared_region_names(*prepared), std::vector<std::string>{"hfuse"});
}

TEST(PrepareRegionFiles, KeepsRequestOrderAndTheLaterImageOfARepeatedId) {
  TempDir dir("pelk-region-images-");
  // A repeated id is neither merged nor refused. Both lock images get an entry, and the second
  // overwrites lock.bin, so the first entry still holds FC in memory while its file contains FF.
  // The lone FF is accepted because lock data is not trimmed as erased.
  const std::vector<FirmwareRegion> regions{firmware("lock", {0xFC}), firmware("flash", {0x0C, 0x94}),
                                            firmware("lock", {0xFF})};
  auto prepared = prepare_region_files(avr_entry(), regions, dir.path());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared_region_names(*prepared), (std::vector<std::string>{"lock", "flash", "lock"}));
  EXPECT_EQ((*prepared)[0].bytes, Bytes{0xFC});
  EXPECT_EQ((*prepared)[0].file, (*prepared)[2].file);
  EXPECT_EQ(read_text(dir.path() / "lock.bin"), "\xFF");
}

TEST(PrepareRegionFiles, StopsAtTheFirstRefusal) {
  TempDir dir("pelk-region-images-");
  const std::vector<FirmwareRegion> regions{firmware("hfuse", {0xD9}), firmware("signature", {1, 2, 3}),
                                            firmware("lfuse", {0x62})};
  EXPECT_EQ(prepare_region_files(avr_entry(), regions, dir.path()).error(), "不支持操作区域 signature");
  // Regions are written one at a time and nothing is rolled back: the file made before the refusal
  // stays, and the region after it is never reached.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "hfuse.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lfuse.bin"));
}

TEST(PrepareRegionFiles, ReportsAFileThatCannotBeWritten) {
  TempDir dir("pelk-region-images-");
  // The subdirectory does not exist and is not created on demand, so writing the file fails.
  auto prepared = prepare_region_files(avr_entry(), {firmware("lfuse", {0x62})}, dir.path() / "gone");
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(prepared.error().starts_with("准备 lfuse 数据失败：")) << prepared.error();
  // The reason after the prefix depends on the system, so it only has to be non-empty.
  EXPECT_GT(prepared.error().size(), std::string("准备 lfuse 数据失败：").size());
}

TEST(MemoryKind, RanksAndStableOrder) {
  // Userid and lock share rank 5. Anything unrecognised gets 6, including the empty id and
  // "Flash", since matching is case-sensitive.
  const std::pair<const char*, int> ranks[] = {{"flash", 0},  {"eeprom", 1}, {"efuse", 2},     {"hfuse", 3},
                                               {"lfuse", 4},  {"userid", 5}, {"lock", 5},      {"config1", 6},
                                               {"signature", 6}, {"Flash", 6}, {"fuse", 6},    {"", 6}};
  for (const auto& [id, rank] : ranks) EXPECT_EQ(memory_kind_rank(id), rank) << id;

  // Lock comes before userid here and must stay so after sorting, because equal ranks keep their
  // input order. The same holds for config1 and config2.
  std::vector<std::string> ids{"lock", "config1", "flash", "userid", "eeprom", "config2", "lfuse", "efuse"};
  // The explicit return type matters: without it the lambda would deduce std::string and return a
  // copy for each lookup.
  sort_by_memory_kind(ids, [](const std::string& id) -> const std::string& { return id; });
  EXPECT_EQ(ids, (std::vector<std::string>{"flash", "eeprom", "efuse", "lfuse", "lock", "userid", "config1", "config2"}));
}

TEST(MemoryKind, SortsPreparedRegionsAndTheirReferences) {
  TempDir dir("pelk-region-images-");
  auto prepared = prepare_region_files(
      avr_entry(), {firmware("eeprom", {0x01}), firmware("lock", {0xFC}), firmware("flash", {0x0C}), firmware("lfuse", {0x62})},
      dir.path());
  ASSERT_TRUE(prepared) << prepared.error();
  // Sorting the references gives a write order without touching the prepared regions, which still
  // show the request order below. The vector itself is sorted last so that this check can come
  // first.
  PreparedRegionRefs refs = prepared_region_refs(*prepared);
  sort_by_memory_kind(refs);
  EXPECT_EQ(prepared_region_names(refs), (std::vector<std::string>{"flash", "eeprom", "lfuse", "lock"}));
  EXPECT_EQ(prepared_region_names(*prepared), (std::vector<std::string>{"eeprom", "lock", "flash", "lfuse"}));
  sort_by_memory_kind(*prepared);
  EXPECT_EQ(prepared_region_names(*prepared), (std::vector<std::string>{"flash", "eeprom", "lfuse", "lock"}));
  // The bytes must travel with the name: 0x0C belonged to flash, third in the request.
  EXPECT_EQ(prepared->front().bytes, Bytes{0x0C});
}

TEST(RegionWriteArg, HexFilesAndImmediateValues) {
  // Flash, EEPROM and userid name a file in Intel HEX format (":i"), and their bytes do not affect
  // the argument. Other ids carry the value itself (":m"), built low byte first: FF 3F becomes
  // 0x3FFF, 01 02 03 becomes 0x201, and no bytes become 0x0. The backslash in the path must come
  // through unescaped.
  const struct {
    const char* id;
    Bytes bytes;
    std::string item;
  } cases[] = {
      {"flash", {0x0C}, "flash:w:/tmp/a\\b/flash.hex:i"},
      {"eeprom", {}, "eeprom:w:/tmp/a\\b/eeprom.hex:i"},
      {"userid", {0x01, 0x00}, "userid:w:/tmp/a\\b/userid.hex:i"},
      {"lfuse", {0x62}, "lfuse:w:0x62:m"},
      {"config1", {0xFF, 0x3F}, "config1:w:0x3FFF:m"},
      {"lock", {}, "lock:w:0x0:m"},
      {"hfuse", {0x00}, "hfuse:w:0x0:m"},
      {"config", {0x01, 0x02, 0x03}, "config:w:0x201:m"},  // bytes past the second are not part of a value
  };
  for (const auto& c : cases) {
    // The existing "-e" shows that the call appends: it adds "-U" and its item as two separate
    // arguments after what is already there.
    std::vector<std::string> args{"-e"};
    push_region_write_arg(args, c.id, std::filesystem::path("/tmp/a\\b") / region_file_name(c.id), c.bytes);
    EXPECT_EQ(args, (std::vector<std::string>{"-e", "-U", c.item})) << c.id;
  }
  // Digits are uppercase and not zero-padded, so zero is 0x0 and not 0x00.
  EXPECT_EQ(immediate_value_text(0xD9), "0xD9");
  EXPECT_EQ(immediate_value_text(0), "0x0");
}

TEST(ArgumentLists, AppendMovesInOrderAndPrependGoesFirst) {
  std::vector<std::string> args{"-C", "conf"};
  append_args(args, {"-x", "preserve-eeprom=1"});
  // The flag lands before "-C" although it is added last, and each option stays next to its value.
  prepend_arg(args, "-F");
  EXPECT_EQ(args, (std::vector<std::string>{"-F", "-C", "conf", "-x", "preserve-eeprom=1"}));
}

TEST(RegionFiles, NamesAndConfigImagePath) {
  // Only the ids written as hex files get the .hex extension; fuse and configuration images are
  // raw .bin files.
  EXPECT_EQ(region_file_name("flash"), "flash.hex");
  EXPECT_EQ(region_file_name("userid"), "userid.hex");
  EXPECT_EQ(region_file_name("config1"), "config1.bin");
  EXPECT_EQ(region_file_name("lfuse"), "lfuse.bin");
  EXPECT_EQ(config_hex_path("/tmp/.tmpAb12"), std::filesystem::path("/tmp/.tmpAb12/config.hex"));
  const std::vector<FirmwareRegion> regions{firmware("flash", {1})};
  auto copy = clone_firmware_regions(regions);
  // Clearing the copy must leave the source intact, so the clone owns its own strings.
  copy[0].data.clear();
  EXPECT_EQ(regions[0].data, base64_encode(Bytes{1}));
}

}  // namespace
}  // namespace pelk
