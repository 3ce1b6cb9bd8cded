/*
 * Checks the Intel HEX reader and writer against literal record texts and against each other. The
 * reader turns text into address and value pairs, or into runs of consecutive bytes, and refuses
 * malformed text with a fixed message. The writer turns bytes and a start address into records of
 * up to 16 bytes, adds linear address records when the 64 KiB window changes and can leave out
 * erased chunks. A seeded random round trip joins the two halves, and the last tests cover the
 * writer that takes separate blocks.
 */
#include "operations/intel_hex.hpp"

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/intel_hex_text.hpp"

namespace pelk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::intel_hex_record;

// Records a failure with the parser's message and then returns empty data, so a test that goes on
// comparing does not dereference a missing result.
IntelHexData parse_ok(std::string_view text) {
  auto parsed = parse_intel_hex(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed ? *parsed : IntelHexData{};
}

// One malformed text and the exact message it must give. The name becomes part of the test's name,
// so it has to be unique and made of letters and digits.
struct MalformedCase {
  const char* name;
  std::string text;
  std::string message;
};

class MalformedHex : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedHex, IsRefusedWithItsMessage) {
  auto parsed = parse_intel_hex(GetParam().text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), GetParam().message);
}

// The broken texts are otherwise well formed, so that one fault decides the message:
// ":01000001FFFF" has a correct checksum and fails just for its data length. Order matters as
// well: the bad UTF-8 after an end record is reported as bad text, not as data after the end. In
// "Checksum" the sum 01+00+AB+00+41 is 0xED, which needs 0x13 and not 0xBF. The split literal in
// "NonAsciiInside" stops the hex escape from swallowing the letters BE.
INSTANTIATE_TEST_SUITE_P(
    Reader, MalformedHex,
    testing::Values(
        MalformedCase{"InvalidUtf8", ":00000001FF\n\xC3\x28\n", "Intel HEX 不是有效 UTF-8 文本"},
        MalformedCase{"OverlongUtf8", "\xC0\xAF:00000001FF\n", "Intel HEX 不是有效 UTF-8 文本"},
        MalformedCase{"DataAfterEnd", ":00000001FF\n:0100000041BE\n", "Intel HEX 在结束记录后仍包含数据"},
        MalformedCase{"ShortLine", ":0000000\n:00000001FF\n", "Intel HEX 记录格式无效"},
        MalformedCase{"NoColon", "00000001FF00\n", "Intel HEX 记录格式无效"},
        MalformedCase{"NonAsciiInside", ":01000000\xC3\xA9" "BE\n:00000001FF\n", "Intel HEX 记录格式无效"},
        MalformedCase{"BadDigitInCount", ":0G00000041BE\n:00000001FF\n", "Intel HEX 包含非法十六进制字符"},
        MalformedCase{"BadDigitInType", ":010000Z041BE\n:00000001FF\n", "Intel HEX 包含非法十六进制字符"},
        MalformedCase{"TooShortForCount", ":0200000041BE\n:00000001FF\n", "Intel HEX 记录长度不完整"},
        MalformedCase{"TooLongForCount", ":0100000041BE00\n:00000001FF\n", "Intel HEX 记录包含多余数据"},
        MalformedCase{"BadDigitInData", ":01000000G1BE\n:00000001FF\n", "Intel HEX 包含非法十六进制字符"},
        MalformedCase{"BlankInsideRecord", ":01000000 41B\n:00000001FF\n", "Intel HEX 包含非法十六进制字符"},
        MalformedCase{"Checksum", ":0100AB0041BF\n:00000001FF\n", "Intel HEX 校验和错误（记录地址 0x00AB）"},
        MalformedCase{"EndWithData", ":01000001FFFF\n", "Intel HEX 记录类型 0x01 的数据长度应为 0"},
        MalformedCase{"EndWithAddress", ":00001001EF\n", "Intel HEX 结束记录地址必须为 0"},
        MalformedCase{"SegmentWrongCount", ":0100000210ED\n:00000001FF\n", "Intel HEX 记录类型 0x02 的数据长度应为 2"},
        MalformedCase{"LinearWrongCount", ":03000004000100F8\n:00000001FF\n", "Intel HEX 记录类型 0x04 的数据长度应为 2"},
        MalformedCase{"StartLinearCountTwo", ":020000050000F9\n:00000001FF\n", "Intel HEX 记录类型 0x05 的数据长度应为 4"},
        MalformedCase{"StartSegmentCountTwo", ":020000030000FB\n:00000001FF\n", "Intel HEX 记录类型 0x03 的数据长度应为 4"},
        MalformedCase{"NoEndRecord", ":0100000041BE\n", "Intel HEX 缺少结束记录"},
        MalformedCase{"Empty", "", "Intel HEX 缺少结束记录"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// The end record needs no line end after it, and its digits may be lower case. No data is a valid
// result, not an error.
TEST(IntelHexReader, EndRecordAloneInEitherCase) {
  for (const char* text : {":00000001FF", ":00000001ff\n"}) {
    const auto data = parse_ok(text);
    EXPECT_TRUE(data.pairs.empty());
    EXPECT_FALSE(data.extended_addressing);
  }
}

// Lines of white space, including one holding just U+3000, are skipped even after the end record,
// where other content would be refused as data after the end.
TEST(IntelHexReader, AcceptsBlankLinesWhiteSpaceAndBothLineEnds) {
  const auto data = parse_ok("\n  :0100000041BE \r\n\t\n:0100010042BC\n:00000001FF\r\n\n \n\xE3\x80\x80\n");
  EXPECT_EQ(data.pairs, (std::vector<HexPair>{{0, 0x41}, {1, 0x42}}));
}

TEST(IntelHexReader, UnicodeWhiteSpaceAroundARecordIsTrimmed) {
  // U+00A0 before and U+3000 after the record.
  const auto data = parse_ok("\xC2\xA0:0100000041BE\xE3\x80\x80\n:00000001FF\n");
  EXPECT_EQ(data.pairs, (std::vector<HexPair>{{0, 0x41}}));
}

TEST(IntelHexReader, LowerCaseRecordReadsLikeUpperCase) {
  const auto upper = parse_ok(":02001000ABCD76\n:00000001FF\n");
  const auto lower = parse_ok(":02001000abcd76\n:00000001ff\n");
  EXPECT_EQ(upper.pairs, lower.pairs);
  // Comparing the two results alone would also pass if both were empty, so the values are checked
  // as well.
  EXPECT_EQ(upper.pairs, (std::vector<HexPair>{{0x10, 0xAB}, {0x11, 0xCD}}));
}

// A type 02 base is multiplied by 16 and a type 04 base by 65536: 0x1000 * 16 and 0x0001 * 65536
// both give 0x10000. Either record type sets extended_addressing.
TEST(IntelHexReader, SegmentAndLinearBasesGiveTheSameAddresses) {
  const auto segment = parse_ok(":020000021000EC\n:0100000041BE\n:00000001FF\n");
  const auto linear = parse_ok(":020000040001F9\n:0100000041BE\n:00000001FF\n");
  EXPECT_EQ(segment.pairs, (std::vector<HexPair>{{0x10000, 0x41}}));
  EXPECT_EQ(linear.pairs, segment.pairs);
  EXPECT_TRUE(segment.extended_addressing);
  EXPECT_TRUE(linear.extended_addressing);
}

// The offset does not wrap inside its window: 16 bytes from 0xFFF8 end at 0x10007, not at 0x0007.
TEST(IntelHexReader, RecordCrossingA64KiBBoundaryContinuesUpward) {
  const auto text = format_hex_record(0xFFF8, 0, Bytes(16, 0x5A)) + ":00000001FF\n";
  const auto data = parse_ok(text);
  ASSERT_EQ(data.pairs.size(), 16U);
  EXPECT_EQ(data.pairs.front().address, 0xFFF8U);
  EXPECT_EQ(data.pairs.back().address, 0x10007U);
}

// Start address records (03 and 05) and the unknown type 06 add no data and do not count as
// extended addressing, though they must still be well formed.
TEST(IntelHexReader, IgnoresUnknownTypesAndStartRecords) {
  const auto text = format_hex_record(0, 0x06, Bytes{1, 2, 3}) + format_hex_record(0, 0x05, Bytes{0, 0, 1, 0}) +
                    format_hex_record(0, 0x03, Bytes{0, 0, 1, 0}) + ":0100000041BE\n:00000001FF\n";
  const auto data = parse_ok(text);
  EXPECT_EQ(data.pairs, (std::vector<HexPair>{{0, 0x41}}));
  EXPECT_FALSE(data.extended_addressing);
}

// The reader does not merge or refuse duplicates. Both values are reported in file order, so code
// that uses the pairs has to decide which one counts.
TEST(IntelHexReader, RepeatedAddressesAreKeptInFileOrder) {
  const auto data = parse_ok(":0100000041BE\n:0100000042BD\n:00000001FF\n");
  EXPECT_EQ(data.pairs, (std::vector<HexPair>{{0, 0x41}, {0, 0x42}}));
}

TEST(IntelHexReader, RunsJoinRecordsThatContinueEachOtherInFileOrder) {
  // 0x10-0x11 then 0x12 continue one run; a gap, a repeated address and a new window start new
  // ones; empty data records add nothing.
  const std::string text = intel_hex_record(0x10, {1, 2}) + intel_hex_record(0x12, {3}) + intel_hex_record(0x14, {}) +
                           intel_hex_record(0x20, {4}) + intel_hex_record(0x10, {5}) +
                           ":020000040001F9\n" + intel_hex_record(0x0000, {6, 7}) + ":00000001FF\n";
  auto parsed = parse_intel_hex_runs(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->bytes, (Bytes{1, 2, 3, 4, 5, 6, 7}));
  // A run is its address, its offset into `bytes` and its length: {0x20, 3, 1} is one byte at
  // address 0x20, stored at bytes[3]. The second run at 0x10 stays separate, since runs follow
  // file order and are not sorted by address.
  EXPECT_EQ(parsed->runs, (std::vector<HexRun>{{0x10, 0, 3}, {0x20, 3, 1}, {0x10, 4, 1}, {0x10000, 5, 2}}));
  EXPECT_EQ(parsed->run_bytes(parsed->runs[3]).size(), 2U);
  EXPECT_TRUE(parsed->extended_addressing);
  EXPECT_EQ(parse_intel_hex_runs(":0100000041BE\n").error(), "Intel HEX 缺少结束记录");
  // The pairs are the runs byte by byte.
  EXPECT_EQ(parse_ok(text).pairs, (std::vector<HexPair>{{0x10, 1}, {0x11, 2}, {0x12, 3}, {0x20, 4}, {0x10, 5},
                                                         {0x10000, 6}, {0x10001, 7}}));
}

// The two numbers are a start and an end position, with the end excluded: 1 to 7 in ":10ffA0"
// covers the six digits after the colon, in either case.
TEST(IntelHexReader, ParseHexFieldRefusesNonHexCharacters) {
  EXPECT_EQ(*parse_hex_field(":10ffA0", 1, 7), 0x10FFA0U);
  EXPECT_EQ(parse_hex_field(":1x", 1, 3).error(), "Intel HEX 包含非法十六进制字符");
}

// The arguments are the bytes, the address of the first one, whether erased chunks are skipped,
// and the erased pattern.
TEST(IntelHexWriter, EmptyDataIsOnlyTheEndRecord) {
  EXPECT_EQ(write_intel_hex({}, 0, false, {}), ":00000001FF\n");
}

// From 0xFFF8 just 8 bytes fit below 0x10000, so the first record is cut to 8. A linear record
// follows, and the other 12 bytes start again at offset 0.
TEST(IntelHexWriter, SplitsAtTheWindowBoundaryWithALinearRecord) {
  Bytes data(20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const std::string text = write_intel_hex(data, 0xFFF8, false, {});
  const std::string expected = format_hex_record(0xFFF8, 0, Bytes(data.begin(), data.begin() + 8)) +
                               ":020000040001F9\n" + format_hex_record(0, 0, Bytes(data.begin() + 8, data.end())) +
                               ":00000001FF\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.substr(0, 11), ":08FFF80000");
}

TEST(IntelHexWriter, StartAbove64KiBBeginsWithALinearRecord) {
  const std::string text = write_intel_hex(Bytes{0x41}, 0x10000, false, {});
  EXPECT_EQ(text, ":020000040001F9\n:0100000041BE\n:00000001FF\n");
}

// A record holds the low 16 address bits, so 0x12345 is written as 2345. The sum 02+23+45+00+AB+CD
// is 0x1E2, and the two's complement of 0xE2 is the checksum 1E.
TEST(IntelHexWriter, FormatsUpperCaseRecordsWithChecksum) {
  EXPECT_EQ(format_hex_record(0x12345, 0, Bytes{0xAB, 0xCD}), ":02234500ABCD1E\n");
}

// Skipping works on whole chunks: byte 20 is not erased, so bytes 16 to 31 are written including
// their 0xFF bytes, and bytes 0 to 15 are left out.
TEST(IntelHexWriter, SkipsErasedChunksButNotOddTailsOfAWordPattern) {
  Bytes data(32, 0xFF);
  data[20] = 0x00;
  const std::string ff = write_intel_hex(data, 0, true, Bytes{0xFF});
  EXPECT_EQ(ff.find(":10000000"), std::string::npos);  // first chunk: all erased
  EXPECT_NE(ff.find(":10001000"), std::string::npos);

  const Bytes word_erased{0xFF, 0x3F, 0xFF, 0x3F, 0xFF};  // 5 bytes: not whole words
  // Five bytes are not a multiple of the two-byte pattern, so the chunk is written although its
  // bytes follow the pattern. The four-byte case below is whole words and disappears.
  const std::string odd = write_intel_hex(word_erased, 0, true, Bytes{0xFF, 0x3F});
  EXPECT_EQ(odd, format_hex_record(0, 0, word_erased) + ":00000001FF\n");
  EXPECT_EQ(write_intel_hex(Bytes{0xFF, 0x3F, 0xFF, 0x3F}, 0, true, Bytes{0xFF, 0x3F}), ":00000001FF\n");
}

// The linear record is written when data follows, not when the window is entered. The empty first
// window leaves no trace, and the single byte at 0x10004 brings out its chunk 0x10000 to 0x1000F
// after one linear record.
TEST(IntelHexWriter, SkippedWindowStillGetsItsLinearRecordWhenDataFollows) {
  Bytes data(0x20000, 0xFF);
  data[0x10004] = 0x12;
  const std::string text = write_intel_hex(data, 0, true, Bytes{0xFF});
  EXPECT_EQ(text, ":020000040001F9\n" + format_hex_record(0, 0, Bytes(data.begin() + 0x10000, data.begin() + 0x10010)) +
                      ":00000001FF\n");
}

// Property: whatever the image, start address and skip setting, reading the written text gives
// exactly the bytes that were not skipped, at their addresses.
TEST(IntelHexRoundTrip, RandomImagesReadBackUnchanged) {
  // The fixed seed makes each run use the same images, so a failing round can be repeated.
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 150; ++round) {
    // Lengths up to 69999 can cross a 64 KiB boundary. About a quarter of the start addresses are
    // arbitrary below 0x40000, and the others are multiples of 16 below 0x3000.
    const std::size_t length = random() % 70000;
    const std::uint64_t start = (random() % 4 == 0) ? random() % 0x40000 : (random() % 0x300) * 16;
    const bool skip = random() % 2 == 0;
    const Bytes pattern = random() % 2 == 0 ? Bytes{0xFF} : Bytes{0xFF, 0x3F};
    Bytes data(length);
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Mostly erased bytes, so that whole chunks are skipped.
      data[i] = random() % 40 == 0 ? static_cast<std::uint8_t>(random()) : pattern[i % pattern.size()];
    }
    const std::string text = write_intel_hex(data, start, skip, pattern);
    auto parsed = parse_intel_hex(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();

    // Holds the bytes not yet seen in the text. Each pair read removes its address, so a byte
    // written twice fails at the lookup, and what is left at the end was not written.
    std::map<std::uint64_t, std::uint8_t> expected;
    for (std::size_t i = 0; i < data.size(); ++i) expected[start + i] = data[i];
    for (const auto& pair : parsed->pairs) {
      auto it = expected.find(pair.address);
      ASSERT_NE(it, expected.end()) << "address " << pair.address << " round " << round;
      EXPECT_EQ(it->second, pair.value);
      expected.erase(it);
    }
    if (!skip) {
      EXPECT_TRUE(expected.empty()) << "round " << round;
    } else {
      // Whatever was left out is erased.
      for (const auto& [address, value] : expected) {
        // 0x3F passes as erased just when the pattern is the two-byte one. The check accepts
        // either pattern byte at either position.
        EXPECT_TRUE(value == 0xFF || (pattern.size() == 2 && value == 0x3F)) << "round " << round;
      }
    }
    // The writer goes upward through the image, so the last pair has the highest address. The flag
    // must be set exactly when written data reaches 0x10000; an image whose upper part was skipped
    // must not set it.
    EXPECT_EQ(parsed->extended_addressing, !parsed->pairs.empty() && parsed->pairs.back().address >= 0x10000);
  }
}

// Blocks are not joined or padded: the gap between 0x0003 and 0x0010 stays out of the file, and
// blocks in the first window need no linear record.
TEST(IntelHexBlocks, EachBlockWithItsOwnAddressState) {
  EXPECT_EQ(write_intel_hex_blocks({}), ":00000001FF\n");
  // Erased bytes are written too; a block above 64 KiB starts with its own 04 record.
  const std::vector<HexBlock> blocks{{0x0002, {0xFF, 0xFF}}, {0x0010, {0x02}}, {0x10000, {0x01}}};
  EXPECT_EQ(write_intel_hex_blocks(blocks), intel_hex_record(0x0002, {0xFF, 0xFF}) + intel_hex_record(0x0010, {0x02}) +
                                         ":020000040001F9\n" + intel_hex_record(0x0000, {0x01}) + ":00000001FF\n");
}

// Blocks are written in the order given, even downward. Without the linear record for window 0, a
// reader would put the second block at 0x10004 instead of 0x0004.
TEST(IntelHexBlocks, ABlockBackInTheFirstWindowResetsTheWindow) {
  const std::vector<HexBlock> blocks{{0x10000, {0x01}}, {0x0004, {0x02}}};
  const std::string text = write_intel_hex_blocks(blocks);
  EXPECT_EQ(text, ":020000040001F9\n" + intel_hex_record(0x0000, {0x01}) + ":020000040000FA\n" +
                      intel_hex_record(0x0004, {0x02}) + ":00000001FF\n");
  auto parsed = parse_intel_hex(std::string_view(text));
  ASSERT_TRUE(parsed) << parsed.error();
  // Stops the test here if a pair is missing, because the next line reads pairs[1].
  ASSERT_EQ(parsed->pairs.size(), 2u);
  EXPECT_EQ(parsed->pairs[1].address, 0x0004u);
}


}  // namespace
}  // namespace pelk
