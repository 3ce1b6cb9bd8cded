/*
 * Checks how decimal texts become 128-bit rolling values and how those values become payload bytes
 * and display text. Tables of cases drive two parameterized fixtures; a row holds either the
 * expected output or the exact refusal message, so a change of wording fails here as well. The
 * rendering table keeps its values as decimal text and reads them with the parser that the first
 * half covers, so a mistake there also surfaces in rendering. Rows that break several rules at
 * once fix which refusal wins.
 */
#include "rolling/rolling_code_values.hpp"

#include <string>

#include <gtest/gtest.h>

#include "rolling/rolling_test_support.hpp"

namespace pelk {
namespace {

using rolling_test::binary;

// 2^128 - 1, the largest value accepted, followed by the first one refused. Both are texts because
// standard C++ guarantees no integer literal that wide.
constexpr const char* kMax128 = "340282366920938463463374607431768211455";
constexpr const char* kTwoTo128 = "340282366920938463463374607431768211456";
constexpr const char* kMax64 = "18446744073709551615";
constexpr const char* kTwoTo64 = "18446744073709551616";

// Gives "<ok>" for a success, so an unexpected success shows as a readable mismatch and error() is
// asked of failures alone.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result.ok() ? std::string("<ok>") : result.error();
}

// Takes the value without looking for a failure, so the argument must be a well-formed decimal no
// larger than kMax128.
RollingValue value_of(const char* decimal) { return parse_decimal_field(decimal, "v").value(); }

// ---- decimal texts ----

struct DecimalCase {
  const char* text;
  const char* result;  // the value read back in decimal, or the message
};

class DecimalField : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalField, ParsesOrNamesTheField) {
  auto parsed = parse_decimal_field(GetParam().text, kStartValueLabel);
  const std::string got = parsed ? rolling_value_decimal(*parsed) : parsed.error();
  EXPECT_EQ(got, GetParam().result) << "text \"" << GetParam().text << "\"";
}

// "00", "01" and "05" are refused as malformed, not trimmed to a number. Values past the range
// have their own message, so the parser must notice the overflow: in 128 bits kTwoTo128 would wrap
// to 0 and look valid.
INSTANTIATE_TEST_SUITE_P(
    Grammar, DecimalField,
    testing::Values(DecimalCase{"0", "0"}, DecimalCase{"7", "7"}, DecimalCase{"1000", "1000"},
                    DecimalCase{kMax128, kMax128}, DecimalCase{kTwoTo128, "起始值超出支持范围"},
                    DecimalCase{"9999999999999999999999999999999999999999", "起始值超出支持范围"},
                    DecimalCase{"1000000000000000000000000000000000000000", "起始值超出支持范围"},
                    DecimalCase{"", "起始值必须是非负十进制整数"}, DecimalCase{"00", "起始值必须是非负十进制整数"},
                    DecimalCase{"01", "起始值必须是非负十进制整数"}, DecimalCase{"05", "起始值必须是非负十进制整数"},
                    DecimalCase{"+1", "起始值必须是非负十进制整数"}, DecimalCase{"-1", "起始值必须是非负十进制整数"},
                    DecimalCase{" 5", "起始值必须是非负十进制整数"}, DecimalCase{"5 ", "起始值必须是非负十进制整数"},
                    DecimalCase{"1e3", "起始值必须是非负十进制整数"},
                    DecimalCase{"١", "起始值必须是非负十进制整数"},  // an Arabic-Indic digit
                    // A bad character is reported as such even past the range.
                    DecimalCase{"99999999999999999999999999999999999999999x", "起始值必须是非负十进制整数"}));

// The shared name is no clash with the fixture above, whose cases are registered as
// Grammar/DecimalField.
TEST(DecimalField, SixtyFourBitFormKeepsTheLabel) {
  EXPECT_EQ(parse_decimal_field_message(kMax64, kUsedCountLabel).value(), 18446744073709551615ULL);
  EXPECT_EQ(parse_decimal_field_message("0", kUsedCountLabel).value(), 0U);
  // 2^64 still fits a RollingValue, so this refusal comes from the narrower 64-bit limit. 2^128
  // exceeds both limits and is worded the same way.
  EXPECT_EQ(error_of(parse_decimal_field_message(kTwoTo64, kUsedCountLabel)), "已使用数量超出支持范围");
  EXPECT_EQ(error_of(parse_decimal_field_message(kTwoTo128, kTotalCountLabel)), "计划数量超出支持范围");
  EXPECT_EQ(error_of(parse_decimal_field_message("007", kOfflineTotalCountLabel)), "离线计划数量必须是非负十进制整数");
}

// ---- rendering ----

RollingCodeEncoding text(std::string prefix, std::string suffix, int radix, int digits) {
  // The casts keep the low eight bits, so a radix or digit count of 256 in a case would arrive as
  // 0.
  return {RollingCodeEncoding::Text{std::move(prefix), std::move(suffix), static_cast<std::uint8_t>(radix),
                                    static_cast<std::uint8_t>(digits)}};
}

struct RenderCase {
  // Becomes the last part of the test's name, so it must be unique within its table and a valid
  // GoogleTest name, without blanks or dashes.
  const char* name;
  RollingCodeEncoding encoding;
  const char* value;    // decimal
  const char* payload;  // hexadecimal text, or the message when display is null
  const char* display;
};

class RenderValue : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderValue, PayloadAndDisplayOrMessage) {
  const RenderCase& c = GetParam();
  auto rendered = render_rolling_code_value(c.encoding, value_of(c.value));
  if (c.display == nullptr) {
    EXPECT_EQ(error_of(rendered), c.payload);
    return;
  }
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  EXPECT_EQ(hex_bytes_text(rendered->payload), c.payload);
  EXPECT_EQ(rendered->display_text, c.display);
}

// Byte order affects the payload alone: 1193046 is 0x123456, sent little-endian as 56 34 12 yet
// displayed as 0x123456. The display is padded to two digits per byte. The overflow rows for one
// and four bytes use the first value that no longer fits, 256 and 2^32. The order must match
// exactly, including case and blanks.
INSTANTIATE_TEST_SUITE_P(
    Binary, RenderValue,
    testing::Values(
        RenderCase{"Little", binary(4, "little"), "255", "FF 00 00 00", "0x000000FF"},
        RenderCase{"Big", binary(4, "big"), "255", "00 00 00 FF", "0x000000FF"},
        RenderCase{"OneByteFull", binary(1, "little"), "255", "FF", "0xFF"},
        RenderCase{"OneByteOverflow", binary(1, "little"), "256", "滚码值无法放入 1 字节", nullptr},
        RenderCase{"FourBytesOverflow", binary(4, "big"), "4294967296", "滚码值无法放入 4 字节", nullptr},
        RenderCase{"SixteenBytesTakeTheLargest", binary(16, "big"), kMax128,
                   "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        RenderCase{"FifteenBytesRefuseTheLargest", binary(15, "big"), kMax128, "滚码值无法放入 15 字节", nullptr},
        RenderCase{"MixedBytesOrder", binary(3, "little"), "1193046", "56 34 12", "0x123456"},
        RenderCase{"WidthZero", binary(0, "little"), "0", "二进制滚码宽度必须为 1-16 字节", nullptr},
        RenderCase{"WidthSeventeen", binary(17, "little"), "0", "二进制滚码宽度必须为 1-16 字节", nullptr},
        RenderCase{"OrderCapitalised", binary(4, "Little"), "1", "二进制滚码字节序无效", nullptr},
        RenderCase{"OrderUpperCase", binary(4, "LITTLE"), "1", "二进制滚码字节序无效", nullptr},
        RenderCase{"OrderWithBlank", binary(4, "big "), "1", "二进制滚码字节序无效", nullptr},
        // The width is judged before the byte order, the byte order before the value.
        RenderCase{"WidthBeforeOrder", binary(0, "x"), "1", "二进制滚码宽度必须为 1-16 字节", nullptr},
        RenderCase{"OrderBeforeValue", binary(1, "x"), "300", "二进制滚码字节序无效", nullptr}),
    [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// The payload is the ASCII bytes of the display text: 4660 is 0x1234, which six digits pad to
// 001234. The width limits match 2^128 - 1, which takes 39 decimal or 32 hexadecimal digits.
// PrefixTooLong needs 250 + 8 = 258 bytes. ControlCharactersPass splits its expected literal after
// "\x01" because the hexadecimal escape would otherwise swallow the 5.
INSTANTIATE_TEST_SUITE_P(
    Text, RenderValue,
    testing::Values(
        RenderCase{"HexWithPrefix", text("SN-", "", 16, 6), "4660", "53 4E 2D 30 30 31 32 33 34", "SN-001234"},
        RenderCase{"OneDigit", text("", "", 10, 1), "7", "37", "7"},
        RenderCase{"Suffix", text("", "-A", 10, 3), "42", "30 34 32 2D 41", "042-A"},
        RenderCase{"HexUpperCase", text("", "", 16, 2), "171", "41 42", "AB"},
        RenderCase{"LargestIn39Digits", text("", "", 10, 39), kMax128,
                   "33 34 30 32 38 32 33 36 36 39 32 30 39 33 38 34 36 33 34 36 33 33 37 34 36 30 37 34 33 31 37 "
                   "36 38 32 31 31 34 35 35",
                   kMax128},
        RenderCase{"ValueTooLong", text("", "", 10, 3), "1000", "滚码值超过文本计数位数", nullptr},
        RenderCase{"Radix8", text("", "", 8, 3), "1", "文本滚码进制必须为 10 或 16", nullptr},
        RenderCase{"FortyDecimalDigits", text("", "", 10, 40), "1", "文本计数宽度必须为 1-39 位", nullptr},
        RenderCase{"ThirtyThreeHexDigits", text("", "", 16, 33), "1", "文本计数宽度必须为 1-32 位", nullptr},
        RenderCase{"ZeroDigits", text("", "", 10, 0), "1", "文本计数宽度必须为 1-39 位", nullptr},
        RenderCase{"NonAsciiPrefix", text("序", "", 10, 3), "1", "文本滚码前缀和后缀仅支持 ASCII 字符", nullptr},
        RenderCase{"NonAsciiSuffix", text("", "é", 10, 3), "1", "文本滚码前缀和后缀仅支持 ASCII 字符", nullptr},
        RenderCase{"ControlCharactersPass", text("\x01", "\t", 10, 1), "5", "01 35 09", "\x01" "5\t"},
        RenderCase{"PrefixTooLong", text(std::string(250, 'A'), "", 10, 8), "1", "滚码有效载荷不能超过 256 字节",
                   nullptr},
        // The radix is judged first, then the digits, then the prefix, then the value.
        RenderCase{"RadixBeforeDigits", text("序", "", 2, 0), "1", "文本滚码进制必须为 10 或 16", nullptr},
        RenderCase{"AsciiBeforeValue", text("序", "", 10, 1), "10", "文本滚码前缀和后缀仅支持 ASCII 字符", nullptr}),
    [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// 248 prefix characters plus 8 digits reach the limit of 256 exactly, so the limit is inclusive.
TEST(RenderValue, TextOfExactly256BytesPasses) {
  auto rendered = render_rolling_code_value(text(std::string(248, 'A'), "", 10, 8), 12345);
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  EXPECT_EQ(rendered->payload.size(), 256U);
  EXPECT_EQ(rendered->display_text, std::string(248, 'A') + "00012345");
}

TEST(RenderValue, ThirtyTwoHexZeroDigits) {
  auto rendered = render_rolling_code_value(text("", "", 16, 32), 0);
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  EXPECT_EQ(rendered->display_text, std::string(32, '0'));
}

// The blank stands between pairs, not at the ends, and a byte keeps its leading zero: 0x0A gives
// 0A.
TEST(HexBytesText, PairsJoinedByOneSpace) {
  EXPECT_EQ(hex_bytes_text({}), "");
  const Bytes bytes{0x0A, 0xB0};
  EXPECT_EQ(hex_bytes_text(bytes), "0A B0");
  const Bytes one{0x00};
  EXPECT_EQ(hex_bytes_text(one), "00");
}

TEST(RollingValueDecimal, WholeRange) {
  EXPECT_EQ(rolling_value_decimal(0), "0");
  EXPECT_EQ(rolling_value_decimal(kMaxRollingValue), kMax128);
  // The sum is formed in 128 bits; in 64 bits it would wrap to 0.
  EXPECT_EQ(rolling_value_decimal(value_of(kMax64) + 1), kTwoTo64);
}

}  // namespace
}  // namespace pelk
