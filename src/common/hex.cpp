/*
 * Turns bytes into hexadecimal text through one encoder, whose digit table sets the case, and
 * turns digit pairs back into bytes, giving up at the first bad pair.
 */
#include "common/hex.hpp"

namespace pelk {
namespace {

std::string encode(ByteView bytes, std::string_view separator, const char* digits) {
  std::string text;
  // One separator more than needed, so the text never reallocates while it grows.
  text.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_upper(ByteView bytes, std::string_view separator) {
  return encode(bytes, separator, "0123456789ABCDEF");
}

std::string hex_lower(ByteView bytes, std::string_view separator) {
  return encode(bytes, separator, "0123456789abcdef");
}

Result<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("invalid hexadecimal text");
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    const int low = digit_value(text[i + 1]);
    // A non-digit is -1 and must be caught before the shift below mixes it into a byte.
    if (high < 0 || low < 0) return fail("invalid hexadecimal text");
    // "1E" gives 1 << 4 | 14 = 30.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace pelk
