/*
 * Checks hex text in both directions: encoding with a chosen letter case and separator, and
 * decoding that takes either case but nothing except pairs of hex digits.
 */
#include "common/hex.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(CommonHex, EncodesUpperAndLowerCase) {
  const Bytes bytes{0x1E, 0x95, 0x0F, 0x00, 0xAB};
  EXPECT_EQ(hex_upper(bytes), "1E950F00AB");
  EXPECT_EQ(hex_lower(bytes), "1e950f00ab");
  // The separator stands between bytes only, so a single byte has none.
  EXPECT_EQ(hex_upper(bytes, " "), "1E 95 0F 00 AB");
  EXPECT_EQ(hex_upper({}), "");
  EXPECT_EQ(hex_upper(as_bytes("A"), " "), "41");
}

TEST(CommonHex, DecodesEitherCase) {
  EXPECT_EQ(*hex_decode("1e950F00aB"), (Bytes{0x1E, 0x95, 0x0F, 0x00, 0xAB}));
  EXPECT_TRUE(hex_decode("")->empty());
}

TEST(CommonHex, RefusesOtherText) {
  // Covers odd lengths, a letter that is no hex digit, a prefix and white space. The spaced form
  // that hex_upper can write is refused as well, so it cannot be decoded back.
  for (const char* text : {"1", "1E9", "1G", "1E 95", "0x1E", " 1E", "1E\n"}) {
    const auto result = hex_decode(text);
    EXPECT_FALSE(result.ok()) << text;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), "invalid hexadecimal text");
    }
  }
}

}  // namespace
}  // namespace pelk
