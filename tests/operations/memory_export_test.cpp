// The memory export and the Intel HEX save against files in a private folder: the exact bytes
// of every format, word regions as their stored little-endian pairs, the error texts, and the
// replacement of an existing file, also when the write fails half-way.

#include "operations/memory_export.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "common/text.hpp"
#include "support/file_text.hpp"
#include "support/intel_hex_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::intel_hex_record;
using testing_support::intel_hex_text;
using testing_support::read_text;
using testing_support::TempDir;

// Builds a snapshot whose size, CRC and Base64 data agree with each other. Tests for disagreeing
// values change the result afterwards.
MemoryRegionSnapshot snapshot(std::string id, const Bytes& data, std::string kind = "eeprom") {
  MemoryRegionSnapshot region;
  // The label has to be made before the id is moved from on the next line.
  region.label = text::ascii_uppercase(id);
  region.id = std::move(id);
  region.kind = std::move(kind);
  region.size = data.size();
  region.valid_length = data.size();
  region.crc32 = crc32_hex(data);
  region.data = base64_encode(data);
  return region;
}

// Copies by iterator range, so zero bytes stay in the string instead of ending it.
std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The i / 256 term shifts the pattern by one on each 256-byte page: index 0 gives 0 and index 256
// gives 1. Data taken from the neighbouring page would therefore not match.
Bytes counting_bytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

/// Everything in `folder` but `keep`: a failed save must leave no temporary file behind.
std::vector<std::string> other_entries(const fs::path& folder, const std::string& keep = {}) {
  // Directory order is unspecified, so callers compare the result just with an empty list. A
  // failure then prints the names that were left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
  }
  return names;
}

// A PelkB flash of 14-bit words 0x3FFF (erased) and 0x2805 (GOTO 5), stored low byte first.
const Bytes kPicWords = {0xFF, 0x3F, 0x05, 0x28, 0xFF, 0x3F};

// One export and the complete file it must produce. The name becomes part of the test's name and
// may hold just letters and digits.
struct FormatCase {
  const char* name;
  MemoryRegionSnapshot region;
  std::string format;
  std::string expected;  // the whole file
};

// GoogleTest uses this to show the parameter. Without it, a case would be printed as a dump of the
// object's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ExportFormat : public testing::TestWithParam<FormatCase> {};

// Besides the contents, this checks that the target is the sole entry afterwards, so a temporary
// file left over from a successful save would also fail.
TEST_P(ExportFormat, WritesExactlyTheFormatsBytes) {
  TempDir dir("pelk-export-");
  const fs::path path = dir.path() / "out";
  const Status saved = export_memory_region(path, GetParam().region, GetParam().format);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_text(path), GetParam().expected);
  EXPECT_EQ(other_entries(dir.path(), "out"), std::vector<std::string>{});
}

// Makes the size and CRC disagree with the data, to show which of them an export takes from the
// snapshot and which from the decoded bytes.
MemoryRegionSnapshot with_size(MemoryRegionSnapshot region, std::uint64_t size, std::string crc) {
  region.size = size;
  region.crc32 = std::move(crc);
  return region;
}

// Builds the expected text record by record for an image that passes 64 KiB. The chunks start at
// multiples of 16, so `at` hits 0x10000 exactly, and the linear record comes right before that
// chunk.
std::string hex_of_70000_bytes() {
  const Bytes data = counting_bytes(70000);
  std::string text;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    if (at == 0x10000) text += ":020000040001F9\n";
    const Bytes chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, data.size())));
    // The cast keeps the low 16 bits, which are the offset inside the current window: 0x10010
    // becomes 0x0010.
    text += intel_hex_record(static_cast<std::uint16_t>(at), chunk);
  }
  return text + ":00000001FF\n";
}

// JSON has its members in alphabetical order, two-space indentation and no final line end. Its
// size and CRC are copied from the snapshot, even 4096 for a single byte, while the data list
// comes from the decoded bytes. BIN likewise writes three bytes when the size says 1. The HEX word
// region starts at byte address 0 with six bytes; their sum with the count is 0x2AF, which gives
// the checksum 51.
INSTANTIATE_TEST_SUITE_P(
    Formats, ExportFormat,
    testing::Values(
        FormatCase{"JsonMembersInOrder", snapshot("eeprom", {0x01, 0x02}), "json",
                   "{\n  \"crc32\": \"" + crc32_hex(Bytes{0x01, 0x02}) +
                       "\",\n  \"data\": [\n    \"01\",\n    \"02\"\n  ],\n  \"region\": \"eeprom\",\n  \"size\": 2\n}"},
        FormatCase{"JsonUpperCaseDigits", snapshot("lfuse", {0x0C, 0xAB, 0x00}, "fuse"), "json",
                   "{\n  \"crc32\": \"" + crc32_hex(Bytes{0x0C, 0xAB, 0x00}) +
                       "\",\n  \"data\": [\n    \"0C\",\n    \"AB\",\n    \"00\"\n  ],\n  \"region\": \"lfuse\",\n"
                       "  \"size\": 3\n}"},
        FormatCase{"JsonKeepsTheSnapshotsSizeAndCrc", with_size(snapshot("flash", {0xAA}), 4096, "not-a-crc"), "json",
                   "{\n  \"crc32\": \"not-a-crc\",\n  \"data\": [\n    \"AA\"\n  ],\n  \"region\": \"flash\",\n"
                   "  \"size\": 4096\n}"},
        FormatCase{"JsonEmptyData", snapshot("userid", {}), "json",
                   "{\n  \"crc32\": \"00000000\",\n  \"data\": [],\n  \"region\": \"userid\",\n  \"size\": 0\n}"},
        FormatCase{"JsonWordRegion", snapshot("flash", kPicWords, "flash"), "json",
                   "{\n  \"crc32\": \"" + crc32_hex(kPicWords) +
                       "\",\n  \"data\": [\n    \"FF\",\n    \"3F\",\n    \"05\",\n    \"28\",\n    \"FF\",\n"
                       "    \"3F\"\n  ],\n  \"region\": \"flash\",\n  \"size\": 6\n}"},
        FormatCase{"JsonEscapesTheRegionId", snapshot("a\"b", {0x01}), "json",
                   "{\n  \"crc32\": \"" + crc32_hex(Bytes{0x01}) +
                       "\",\n  \"data\": [\n    \"01\"\n  ],\n  \"region\": \"a\\\"b\",\n  \"size\": 1\n}"},
        FormatCase{"BinIsTheBytesUnchanged", snapshot("eeprom", {0x00, 0x0D, 0x0A, 0xFF, 0x1A}), "bin",
                   text_of({0x00, 0x0D, 0x0A, 0xFF, 0x1A})},
        FormatCase{"BinWordRegion", snapshot("flash", kPicWords, "flash"), "bin", text_of(kPicWords)},
        FormatCase{"BinEmptyData", snapshot("eeprom", {}), "bin", ""},
        FormatCase{"BinKeepsDataWhenSizeDiffers", with_size(snapshot("eeprom", {0x01, 0x02, 0x03}), 1, "X"), "bin",
                   text_of({0x01, 0x02, 0x03})},
        FormatCase{"HexEmptyDataIsTheEndRecord", snapshot("eeprom", {}), "hex", ":00000001FF\n"},
        FormatCase{"HexRecordsOf16Bytes", snapshot("eeprom", counting_bytes(40)), "hex",
                   intel_hex_text(0, counting_bytes(40))},
        FormatCase{"HexWordRegionAtByteAddresses", snapshot("flash", kPicWords, "flash"), "hex",
                   ":06000000FF3F0528FF3F51\n:00000001FF\n"},
        FormatCase{"HexAbove64KiBGetsALinearAddressRecord", snapshot("flash", counting_bytes(70000), "flash"), "hex",
                   hex_of_70000_bytes()}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// One export that must fail, and its exact message. The data is Base64 text as it stands in the
// snapshot, so a case can hold text that does not decode.
struct ErrorCase {
  const char* name;
  std::string data;    // Base64 of the snapshot
  std::string format;
  std::string target;  // relative to the test folder; "<dir>" stands for an existing folder
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ExportError : public testing::TestWithParam<ErrorCase> {};

// A failed export must leave nothing behind, neither beside the target nor inside the existing
// folder. Both places are looked at because one case uses that folder itself as the target.
TEST_P(ExportError, FailsWithItsTextAndWritesNothing) {
  TempDir dir("pelk-export-");
  fs::create_directory(dir.path() / "dir");
  MemoryRegionSnapshot region = snapshot("eeprom", {0x01, 0x02});
  // Replaces just the data. The size and CRC stay those of the two good bytes, so the data, format
  // or target of the case decides the failure.
  region.data = GetParam().data;

  const Status saved = export_memory_region(dir.path() / GetParam().target, region, GetParam().format);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), GetParam().message);
  EXPECT_EQ(other_entries(dir.path(), "dir"), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(dir.path() / "dir"));
}

// Valid Base64 for the cases that are meant to fail later, at the format or when the file is
// written.
const std::string kGood = base64_encode(Bytes{0x01, 0x02});

// "Base64BeforeFormat" has both faults and expects the data's message, which fixes the order of
// the checks. Format names are matched exactly, without folding case or trimming blanks.
// "NulInThePath" gives the length 8 because the string would otherwise end at its zero byte; the
// path must be refused with EINVAL and not be cut to "out", which would create a file of that
// name.
INSTANTIATE_TEST_SUITE_P(
    Errors, ExportError,
    testing::Values(
        ErrorCase{"UnpaddedBase64", "AQI", "json", "out", "导出数据不是有效 Base64"},
        ErrorCase{"BlankInBase64", "AQ I=", "bin", "out", "导出数据不是有效 Base64"},
        ErrorCase{"Base64BeforeFormat", "!!!!", "xml", "out", "导出数据不是有效 Base64"},
        ErrorCase{"UpperCaseJson", kGood, "JSON", "out", "不支持的导出格式"},
        ErrorCase{"MixedCaseHex", kGood, "Hex", "out", "不支持的导出格式"},
        ErrorCase{"EmptyFormat", kGood, "", "out", "不支持的导出格式"},
        ErrorCase{"FormatWithBlank", kGood, "bin ", "out", "不支持的导出格式"},
        ErrorCase{"JsonIntoMissingFolder", kGood, "json", "missing/out.json",
                  "保存 JSON 失败：No such file or directory (os error 2)"},
        ErrorCase{"BinIntoMissingFolder", kGood, "bin", "missing/out.bin",
                  "保存 BIN 失败：No such file or directory (os error 2)"},
        ErrorCase{"HexIntoMissingFolder", kGood, "hex", "missing/out.hex",
                  "保存 HEX 失败：No such file or directory (os error 2)"},
        ErrorCase{"OntoAFolder", kGood, "bin", "dir", "保存 BIN 失败：Is a directory (os error 21)"},
        ErrorCase{"NulInThePath", kGood, "hex", std::string("out\0.hex", 8),
                  "保存 HEX 失败：Invalid argument (os error 22)"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Starts each test with a target that already exists, so that replacing it and keeping it can both
// be checked.
class ExistingFile : public testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, so the old contents are flushed and closed before the test body
    // runs.
    std::ofstream(path_, std::ios::binary) << old_;
  }

  TempDir dir_{"pelk-export-"};
  // Must stay declared after dir_, since members are initialised in declaration order and the path
  // is built from the folder.
  fs::path path_ = dir_.path() / "region.bin";
  // At 5012 bytes this is longer than what the replacing test writes, so old bytes left after a
  // shorter new file would show.
  std::string old_ = std::string(5000, 'x') + "old contents";
};

// The exports run one after another on the same path, so each replaces the result of the one
// before. The empty text at the end must leave an empty file, not the JSON from the previous step.
TEST_F(ExistingFile, IsReplacedWholeByEveryFormat) {
  const MemoryRegionSnapshot region = snapshot("eeprom", {0x01, 0x02});
  ASSERT_TRUE(export_memory_region(path_, region, "bin").ok());
  EXPECT_EQ(read_text(path_), text_of({0x01, 0x02}));
  ASSERT_TRUE(export_memory_region(path_, region, "hex").ok());
  EXPECT_EQ(read_text(path_), ":020000000102FB\n:00000001FF\n");
  ASSERT_TRUE(export_memory_region(path_, region, "json").ok());
  EXPECT_EQ(read_text(path_), memory_export_json(region, Bytes{0x01, 0x02}));
  ASSERT_TRUE(save_intel_hex_file(path_, "").ok());
  EXPECT_EQ(read_text(path_), "");
  EXPECT_EQ(other_entries(dir_.path(), "region.bin"), std::vector<std::string>{});
}

// An unknown format and undecodable data are both refused without the existing file being
// truncated or changed.
TEST_F(ExistingFile, IsKeptWhenTheExportIsRefused) {
  MemoryRegionSnapshot region = snapshot("eeprom", {0x01, 0x02});
  EXPECT_FALSE(export_memory_region(path_, region, "txt").ok());
  region.data = "AQI";
  EXPECT_FALSE(export_memory_region(path_, region, "bin").ok());
  EXPECT_EQ(read_text(path_), old_);
}

// A file-size limit makes the write fail after part of the data went out (as a full disk
// would): the old file must survive whole and the partial temporary file must be gone.
class FileSizeLimit {
 public:
  // Applies to the whole process, so an object of this class should live just as long as the call
  // under test. Other files written meanwhile would meet the same limit.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG, the "os error 27" the tests expect.
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    // Starts from the saved values so that the hard limit stays as it was. Lowering just the soft
    // limit lets an unprivileged process raise it again in the destructor.
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Puts back the former limit and signal handler, also when the scope is left by an exception.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_{};
};

TEST_F(ExistingFile, SurvivesAWriteThatFailsHalfWay) {
  // With 70000 bytes even BIN, the shortest of the three formats, goes well past the 8192-byte
  // limit.
  const MemoryRegionSnapshot region = snapshot("flash", counting_bytes(70000), "flash");
  struct Step {
    const char* format;
    const char* message;
  };
  for (const Step& step : {Step{"json", "保存 JSON 失败：File too large (os error 27)"},
                           Step{"bin", "保存 BIN 失败：File too large (os error 27)"},
                           Step{"hex", "保存 HEX 失败：File too large (os error 27)"}}) {
    // Declared outside the inner block so that the result outlives the limit. The checks and their
    // output then run with the normal file size again.
    Status saved = ok_status();
    {
      FileSizeLimit limit(8192);
      saved = export_memory_region(path_, region, step.format);
    }
    ASSERT_FALSE(saved.ok()) << step.format;
    EXPECT_EQ(saved.error(), step.message);
    EXPECT_EQ(read_text(path_), old_) << step.format;
    EXPECT_EQ(other_entries(dir_.path(), "region.bin"), std::vector<std::string>{}) << step.format;
  }
  Status saved = ok_status();
  {
    FileSizeLimit limit(8192);
    // 10000 characters also exceed the limit. This covers the HEX save that takes finished text
    // instead of a snapshot.
    saved = save_intel_hex_file(path_, std::string(10000, ':'));
  }
  EXPECT_EQ(saved.error(), "保存 HEX 失败：File too large (os error 27)");
  EXPECT_EQ(read_text(path_), old_);
}

// A text to be saved, which is also the exact file contents expected.
struct SaveCase {
  const char* name;
  std::string contents;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveIntelHex : public testing::TestWithParam<SaveCase> {};

// The target first holds 300 other bytes, more than each of the texts, so an overwrite that did
// not shorten the file would leave some of them at the end.
TEST_P(SaveIntelHex, WritesTheTextAsItIs) {
  TempDir dir("pelk-export-");
  const fs::path path = dir.path() / "image.hex";
  std::ofstream(path) << std::string(300, 'z');
  const Status saved = save_intel_hex_file(path, GetParam().contents);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_text(path), GetParam().contents);
}

// The save does not look at what it writes: CR LF line ends stay, a missing final line end is not
// added, and text that is not Intel HEX is accepted. Checking the syntax is therefore up to the
// caller.
INSTANTIATE_TEST_SUITE_P(
    Contents, SaveIntelHex,
    testing::Values(SaveCase{"Empty", ""}, SaveCase{"LfLines", ":0100000041BE\n:00000001FF\n"},
                    SaveCase{"CrLfLinesKept", ":0100000041BE\r\n:00000001FF\r\n"},
                    SaveCase{"NoFinalLineEnd", ":00000001FF"},
                    SaveCase{"NotCheckedForHexSyntax", "这不是 HEX\tnot hex either\n"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

// A missing parent folder is not created. The save fails with the system's error, and the test
// folder stays empty.
TEST(SaveIntelHexError, NamesTheSystemsError) {
  TempDir dir("pelk-export-");
  const Status saved = save_intel_hex_file(dir.path() / "missing" / "image.hex", ":00000001FF\n");
  EXPECT_EQ(saved.error(), "保存 HEX 失败：No such file or directory (os error 2)");
  EXPECT_EQ(other_entries(dir.path()), std::vector<std::string>{});
}

// An empty text still has to create the file. The size alone would not show this as clearly, so
// the file's existence is checked first.
TEST(SaveIntelHexFile, CreatesAnAbsentFile) {
  TempDir dir("pelk-export-");
  const fs::path path = dir.path() / "new.hex";
  ASSERT_TRUE(save_intel_hex_file(path, "").ok());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0U);
}

}  // namespace
}  // namespace pelk
