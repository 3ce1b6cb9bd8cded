#pragma once
// Standard Base64 (RFC 4648 alphabet, padded) for the memories of the state file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::sim {

std::string base64_encode(const std::vector<std::uint8_t>& bytes);

/// Strict decoding: padding required, no white space, zero leftover bits; none on bad input.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace pelk::sim
