#pragma once
// Hexadecimal text of bytes, two digits per byte.

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pelk {

/// Upper-case digits, optionally with `separator` between bytes: ({0x1E, 0x95}, " ") → "1E 95".
std::string hex_upper(ByteView bytes, std::string_view separator = {});
/// Lower-case digits, optionally with `separator` between bytes.
std::string hex_lower(ByteView bytes, std::string_view separator = {});

/// The bytes of a text of hexadecimal digit pairs (either case, nothing else, even length);
/// any other text fails with "invalid hexadecimal text".
Result<Bytes> hex_decode(std::string_view text);

}  // namespace pelk
