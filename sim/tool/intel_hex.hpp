#pragma once
// Intel HEX as the tool reads and writes it: record types 00-05, checksums checked.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace pelk::sim::tool {

/// (absolute address, byte) in file order.
using HexPairs = std::vector<std::pair<std::uint64_t, std::uint8_t>>;

/// Parses the text; an error names the line ("... at line 3 of file"). Stops at the end record.
Result<HexPairs> parse_intel_hex(const std::string& text);

/// Writes `bytes` placed at `base` in 16-byte records, with type-04 records where the upper
/// address changes, and the end record.
std::string write_intel_hex(const std::vector<std::uint8_t>& bytes, std::uint64_t base = 0);

}  // namespace pelk::sim::tool
