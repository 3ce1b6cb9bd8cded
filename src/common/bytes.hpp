#pragma once
// The byte types shared by the codecs and checksums.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pelk {

/// Read-only bytes.
using ByteView = std::span<const std::uint8_t>;
/// Owned bytes.
using Bytes = std::vector<std::uint8_t>;

/// The bytes of a text, unchanged.
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// The bytes as characters, unchanged (for the text-taking file writers and parsers).
inline std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace pelk
