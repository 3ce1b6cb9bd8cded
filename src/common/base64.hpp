#pragma once
// Strict Base64: the standard alphabet of RFC 4648 ("+", "/") with "=" padding to a multiple
// of four characters. Decoding refuses missing or surplus padding, characters outside the
// alphabet (blanks and line breaks included) and a last character whose unused low bits are
// not zero, so every byte string has exactly one accepted text.

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pelk {

/// The padded standard Base64 text of `bytes`.
std::string base64_encode(ByteView bytes);
/// The padded standard Base64 text of the bytes of `text`.
std::string base64_encode(std::string_view text);

/// The bytes of a strict Base64 text; any other text fails with "invalid Base64 text"
/// (callers put their own message in its place).
Result<Bytes> base64_decode(std::string_view text);

}  // namespace pelk
