/*
 * Checks the text helpers: UTF-8 encoding and decoding, finding, trimming and splitting at white
 * space, and ASCII-only case handling. White space is judged by whole code points, so stray bytes
 * that merely resemble part of such a character are kept. Case folding leaves non-ASCII letters as
 * they are, which keeps their UTF-8 bytes intact. utf8() and kWhiteSpace supply input for the
 * trimming cases.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::text {
namespace {

// UTF-8 of one code point.
std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// The expected set, written out here so that the test does not rely on the function it checks.
constexpr char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                    0x2029, 0x202F, 0x205F, 0x3000};

TEST(CommonText, WhiteSpaceIsExactlyTheUnicodeProperty) {
  std::size_t count = 0;
  // The scan ends at 0x10FFF: the whole basic plane and the first 4096 code points above it.
  for (char32_t c = 0; c < 0x11000; ++c) {
    const bool listed = std::find(std::begin(kWhiteSpace), std::end(kWhiteSpace), c) != std::end(kWhiteSpace);
    EXPECT_EQ(is_white_space(c), listed) << std::hex << static_cast<unsigned>(c);
    count += is_white_space(c) ? 1 : 0;
  }
  // The loop alone would not notice an entry listed twice or lying beyond the scanned range; the
  // totals would then differ.
  EXPECT_EQ(count, std::size(kWhiteSpace));
  // Look-alikes that are not white space.
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0x180E));
  EXPECT_FALSE(is_white_space(0xFEFF));
}

TEST(CommonText, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  for (char32_t c : kWhiteSpace) {
    const std::string space = utf8(c);
    // The character is doubled at both ends, so trimming has to repeat, and stands once in the
    // middle, where it must survive.
    const std::string text = space + space + "a" + space + "b" + space;
    EXPECT_EQ(trim_white_space(text), "a" + space + "b") << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_start_white_space(text), "a" + space + "b" + space);
    EXPECT_EQ(trim_end_white_space(text), space + space + "a" + space + "b");
    EXPECT_TRUE(contains_white_space("x" + space + "y"));
    EXPECT_TRUE(is_blank(space + space));
  }
}

TEST(CommonText, TrimLeavesOtherTextAlone) {
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80电压\xC2\xA0"), "电压");
  EXPECT_EQ(trim_white_space(utf8(0x200B) + "x" + utf8(0xFEFF)), utf8(0x200B) + "x" + utf8(0xFEFF));
  // Bytes that are not UTF-8 are not white space, even when they resemble part of it.
  EXPECT_EQ(trim_white_space("\xA0x\xC2"), "\xA0x\xC2");
  EXPECT_EQ(trim_white_space(" \x80\x80\xA0 "), "\x80\x80\xA0");
  EXPECT_FALSE(contains_white_space("abc\xC2"));
  EXPECT_FALSE(is_blank("\xC2"));
  EXPECT_TRUE(is_blank(""));
}

// A run of white space counts as one separator, and runs at the ends give no empty tokens: "
// free=12  used=3" with its line end yields exactly two.
TEST(CommonText, SplitsAtEveryRunOfWhiteSpace) {
  const struct {
    std::string text;
    std::vector<std::string_view> tokens;
  } cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"a", {"a"}},
      {"  free=12  used=3\n", {"free=12", "used=3"}},
      {"a\u3000b\u00a0c", {"a", "b", "c"}},  // ideographic and no-break spaces separate too
      {"\u4e2d\u6587 x", {"\u4e2d\u6587", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_white_space(c.text), c.tokens);
  }
}

TEST(CommonText, TrimsLineEndsOnly) {
  // CR and LF go from both ends in whatever mix, but blanks stay: the two before "avrdude" and the
  // one after "done" are kept.
  EXPECT_EQ(trim_line_ends("\r\n  avrdude: done \r\r\n"), "  avrdude: done ");
  EXPECT_EQ(trim_line_ends("\n\n"), "");
}

TEST(CommonText, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8("abc 电压 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE7\x94"));      // cut off
  // The payload bits 7, 0x14 and 0x35 join to 0x7535. The x behind them is not consumed, so the
  // length is 3.
  const Utf8Char c = decode_utf8("\xE7\x94\xB5x");
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.code_point, 0x7535u);
  EXPECT_EQ(c.length, 3u);
}

TEST(CommonText, EncodesEveryScalarValueAndReplacesTheRest) {
  EXPECT_EQ(utf8(0x24), "$");
  EXPECT_EQ(utf8(0xA2), "\xC2\xA2");
  EXPECT_EQ(utf8(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(utf8(0x1F600), "\xF0\x9F\x98\x80");
  // Surrogates and numbers above 0x10FFFF have no UTF-8 form; U+FFFD, the bytes EF BF BD, is
  // written in their place.
  for (const char32_t no_form : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    EXPECT_EQ(utf8(no_form), "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(no_form);
  }
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates would be encoded as U+FFFD and so could not decode back to themselves.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string encoded = utf8(c);
    const Utf8Char decoded = decode_utf8(encoded);
    // ASSERT stops at the first mismatch, where EXPECT could report over a million of them.
    ASSERT_TRUE(decoded.valid && decoded.code_point == c && decoded.length == encoded.size())
        << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CommonText, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("PELK Programmer-1.2"), "pelk programmer-1.2");
  EXPECT_EQ(ascii_uppercase("flash eeprom"), "FLASH EEPROM");
  // The "e" after the ß is ASCII and changes, while ß and é keep their bytes.
  EXPECT_EQ(ascii_uppercase("Straße ß é"), "STRAßE ß é");
  EXPECT_EQ(ascii_lowercase("ÄÖÜ İ ΣΑ"), "ÄÖÜ İ ΣΑ");
  EXPECT_EQ(ascii_lowercase("[@`{]"), "[@`{]");  // neighbours of the letter ranges
  EXPECT_EQ(ascii_upper('z'), 'Z');
  // This byte starts a two-byte character, and changing it would corrupt the whole character.
  EXPECT_EQ(ascii_lower('\xC3'), '\xC3');
}

TEST(CommonText, ComparesAsciiCaseInsensitively) {
  EXPECT_TRUE(ascii_iequals("VID_16C0", "vid_16c0"));
  EXPECT_FALSE(ascii_iequals("é", "É"));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_TRUE(ascii_icontains("Device Signature = 0x1e9516", "SIGNATURE"));
  // An empty search text counts as contained.
  EXPECT_TRUE(ascii_icontains("anything", ""));
  EXPECT_FALSE(ascii_icontains("MI_03", "mi_04"));
  EXPECT_TRUE(ascii_istarts_with("PIC16F628A", "pic"));
  // The text is shorter than the prefix, so the answer is false although every character it has
  // matches.
  EXPECT_FALSE(ascii_istarts_with("pi", "pic"));
  EXPECT_TRUE(ascii_iends_with("Firmware.HEX", ".hex"));
}

}  // namespace
}  // namespace pelk::text
