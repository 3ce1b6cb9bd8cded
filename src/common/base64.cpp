#include "common/base64.hpp"

#include <sodium.h>

namespace pelk {
namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  if (bytes.empty()) return {};
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(size, '\0');  // includes the terminating NUL that libsodium writes
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

std::string base64_encode(std::string_view text) { return base64_encode(as_bytes(text)); }

Result<Bytes> base64_decode(std::string_view text) {
  // libsodium checks the alphabet, the padding and the unused bits; with no "ignore" set and
  // no end pointer it also refuses anything left over after the padding.
  // libsodium's decoder lets some bytes at or above 0x80 through as if they were letters, so
  // the alphabet is checked here first.
  if (text.size() % 4 != 0) return fail("invalid Base64 text");
  for (const char c : text) {
    if (!in_alphabet(c)) return fail("invalid Base64 text");
  }
  if (text.empty()) return Bytes{};
  Bytes bytes(text.size() / 4 * 3);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("invalid Base64 text");
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace pelk
