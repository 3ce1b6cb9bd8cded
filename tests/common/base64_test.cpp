#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelk {
namespace {

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CommonBase64, EncodesTheRfcVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\x01\x02\x03\x04", "AQIDBA=="},  // a memory of the simulators' state file
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    const auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(text_of(*decoded), plain);
  }
}

TEST(CommonBase64, RoundTripsEveryByteAndTheFullAlphabet) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string encoded = base64_encode(all);
  EXPECT_NE(encoded.find('+'), std::string::npos);
  EXPECT_NE(encoded.find('/'), std::string::npos);
  EXPECT_EQ(*base64_decode(encoded), all);
}

TEST(CommonBase64, RefusesEveryNonCanonicalText) {
  const std::string refused[] = {
      "Zg",         // padding missing
      "Zg=",        // padding short
      "Zm8",        // padding missing
      "Zg===",      // padding surplus
      "Zm9v====",   // padding where none is due
      "Zh==",       // unused bits not zero
      "Zm9=",       // unused bits not zero
      "=Zm9",       // padding first
      "Zg==Zg==",   // padding inside
      "Zm9v\n",     // line break
      "Zm 9v",      // blank
      " Zm9v",      // blank
      "Zm-v",       // URL-safe alphabet
      "Zm_v",       // URL-safe alphabet
      "Zm9v*A==",   // outside the alphabet
      "Zm9\xC3\xA9",  // non-ASCII
      "====",
      // Memory texts the simulators' state file must refuse.
      "AQIDBA=",    // padding short
      "AQIDBA",     // padding missing
      "AQID=A==",   // padding inside
      "AQIDBB==",   // unused bits not zero
      "AQ ID",      // blank
      "A===",       // padding after one character
      // Bytes at or above 0x80 in every place of a group.
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",  // two emoji
      "\x80" "AAA", "A\xFF" "AA", "AA\xC3\xA9", "AAA\x80", "AAAA\xC3\xA9==",
      std::string("AA\0A", 4),  // NUL
  };
  for (const std::string& text : refused) {
    const auto result = base64_decode(text);
    EXPECT_FALSE(result.ok()) << text;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), "invalid Base64 text");
    }
  }
}

}  // namespace
}  // namespace pelk
