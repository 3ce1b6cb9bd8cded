// Output encodings (UTF-8, UTF-8 with BOM, GBK, UTF-16LE with BOM) and CR LF line ends.

#include <iconv.h>

#include "common/text.hpp"
#include "tool_sim_fixture.hpp"

namespace pelk::sim::test {
namespace {

// The Chinese characters are what tells the encodings apart: plain ASCII has the same bytes in
// UTF-8 and GBK.
const std::string kModel = "烧录器 P1";  // UTF-8

// The UTF-8 of UTF-16LE text without surrogate pairs (all the simulator prints here).
std::string from_utf16le(const std::string& bytes) {
  std::string out;
  // The low byte comes first: E7 70 gives 0x70E7. An odd byte at the end is ignored, which is why
  // the size is checked separately in the UTF-16 test.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned cp = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    text::append_utf8(out, cp);
  }
  return out;
}

std::string to_gbk(const std::string& utf8) {
  const iconv_t cd = iconv_open("GBK", "UTF-8");
  // Twice the input size is ample, as a GBK character here takes at most two bytes and a UTF-8 one
  // at least one.
  std::string out(utf8.size() * 2, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  iconv(cd, &in, &in_left, &dst, &dst_left);
  iconv_close(cd);
  // iconv lowers dst_left by what it writes, so the difference is the length of the converted
  // text.
  out.resize(out.size() - dst_left);
  return out;
}

class ToolSimEncoding : public ToolSimTest {
 protected:
  // The base fixture is set up first; the model name then goes into its state, where the runs
  // below find it.
  void SetUp() override {
    ToolSimTest::SetUp();
    change_state([](SimState& s) { s.programmer.model = kModel; });
  }
  Finished appinfo(const nlohmann::json& knobs) {
    return run({"-C", conf(), "-c", "stk500icsp", "-P", "avrdoper", "-x", "appinfo", "-v"}, knobs);
  }
};

TEST_F(ToolSimEncoding, Utf8IsTheDefault) {
  const auto done = appinfo({});
  EXPECT_NE(done.err.find("PELK programmer model : " + kModel), std::string::npos);
  // By default the output carries no byte order mark.
  EXPECT_NE(done.err.substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(ToolSimEncoding, GbkWritesTheCodePageBytes) {
  const auto done = appinfo({{"encoding", "gbk"}});
  ASSERT_EQ(done.exit_code, 0);
  EXPECT_NE(done.err.find("PELK programmer model : " + to_gbk(kModel)), std::string::npos);
  EXPECT_EQ(done.err.find(kModel), std::string::npos);
  // This pins the helper itself. If it returned nothing, the first search above would match on the
  // label alone.
  EXPECT_EQ(to_gbk(kModel).substr(0, 2), "\xC9\xD5") << "烧 in GBK";
}

TEST_F(ToolSimEncoding, Utf16LittleEndianStartsWithItsMark) {
  const auto done = appinfo({{"encoding", "utf16le"}});
  ASSERT_EQ(done.exit_code, 0);
  // Asserted, since the decoding below cuts these two bytes off; left in, they would decode as an
  // extra character.
  ASSERT_EQ(done.err.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(done.err.size() % 2, 0U);
  const auto text = from_utf16le(done.err.substr(2));
  EXPECT_NE(text.find("PELK programmer model : " + kModel), std::string::npos) << text;
  EXPECT_NE(text.find("Vtarget               : 5.00 V"), std::string::npos);
}

TEST_F(ToolSimEncoding, Utf8WithMarkOnEachStream) {
  const auto done = run(avr({"-n", "-U", "lfuse:r:-:h"}), {{"encoding", "utf8bom"}});
  EXPECT_EQ(done.err.substr(0, 3), "\xEF\xBB\xBF");
  // The value goes to standard output, so that stream needs a mark of its own. The literal is
  // split because a hex escape takes in all hex digits that follow, and "\xBF0" would swallow the
  // 0.
  EXPECT_EQ(done.out, "\xEF\xBB\xBF" "0x62\n");
}

TEST_F(ToolSimEncoding, CrLfLineEnds) {
  const auto done = run(avr({"-n", "-T", "sig"}), {{"lineEnding", "crlf"}});
  ASSERT_EQ(done.exit_code, 0);
  for (const auto* text : {&done.out, &done.err}) {
    for (std::size_t i = text->find('\n'); i != std::string::npos; i = text->find('\n', i + 1)) {
      // Guards the index below: a line feed at position 0 has no character before it.
      ASSERT_GT(i, 0U);
      EXPECT_EQ((*text)[i - 1], '\r');
    }
  }
  // The loop passes on text without line feeds, so this makes sure that there was a line to check.
  EXPECT_NE(done.out.find("avrdude> sig\r\n"), std::string::npos) << done.out;
}

}  // namespace
}  // namespace pelk::sim::test
