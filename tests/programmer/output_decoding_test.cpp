/*
 * Checks how decode_tool_output and lossy_utf8 turn raw bytes into UTF-8 text. Each table row
 * pairs input bytes with the expected text: UTF-8, UTF-16 behind a byte order mark of either
 * order, and GBK, which has no mark and shows only by not being valid UTF-8. The rows with damaged
 * input fix how many replacement characters appear and which neighbouring bytes survive.
 */
#include "programmer/output_decoding.hpp"

#include <iconv.h>

#include <gtest/gtest.h>

namespace pelk {
namespace {

// Chinese text in GBK, made with the system's converter.
std::string to_gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1));
  iconv_close(cd);
  // iconv lowers out_left by what it wrote, so the difference is the text's length: 读 is 3 bytes
  // in, the buffer is 14, out_left ends at 12 and 2 bytes stay.
  out.resize(out.size() - out_left);
  return out;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, TurnsToolBytesIntoText) { EXPECT_EQ(decode_tool_output(GetParam().bytes), GetParam().text); }

const std::string kFffd = "\xEF\xBF\xBD";

// Rows holding NUL bytes pass an explicit length, since a plain literal would end at the first
// NUL. Literals are split where a following letter such as a or b would be read as part of the hex
// escape. In the surrogate row D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decoding,
    testing::Values(
        DecodeCase{"Ascii", "Reading | 50%\r", "Reading | 50%\r"},
        DecodeCase{"Utf8", "读取完成\n", "读取完成\n"},
        DecodeCase{"ValidUtf8KeepsItsMark", "\xEF\xBB\xBFok", "\xEF\xBB\xBFok"},
        DecodeCase{"InvalidUtf8AfterMark", "\xEF\xBB\xBF" "a\xFF" "b\xE4\xBD", "a" + kFffd + "b" + kFffd},
        DecodeCase{"Utf16Le", std::string("\xFF\xFE" "a\0\xFB\x8B\n\0", 8), "a读\n"},
        DecodeCase{"Utf16Be", std::string("\xFE\xFF\0a\x8B\xFB", 6), "a读"},
        DecodeCase{"Utf16SurrogatePair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        DecodeCase{"Utf16LoneSurrogateAndOddByte", std::string("\xFF\xFE\x3D\xD8" "a\0" "b", 7), kFffd + "a" + kFffd},
        DecodeCase{"Gbk", to_gbk("读取芯片失败：端口\r\n"), "读取芯片失败：端口\r\n"},
        DecodeCase{"GbkBadPairTakesBoth", to_gbk("中") + "\x81\xFF" + "x", "中" + kFffd + "x"},
        DecodeCase{"GbkAsciiAfterLeadIsKept", "\x81" " a" + to_gbk("文"), kFffd + " a文"},
        DecodeCase{"GbkCutOffAtEnd", to_gbk("文") + "\xB6", "文" + kFffd}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(LossyUtf8, ReplacesEachMaximalBadSubpartOnce) {
  // F0 9F 98 cut short is one replacement; C0 and 80 are one each; ED A0 80 (a surrogate)
  // is three.
  EXPECT_EQ(lossy_utf8("a\xF0\x9F\x98" "b\xC0\x80" "c\xED\xA0\x80"),
            "a" + kFffd + "b" + kFffd + kFffd + "c" + kFffd + kFffd + kFffd);
}

}  // namespace
}  // namespace pelk
