#pragma once
// The files of "-U" items: what an input holds for one memory, and how a read is written.
//
// Input formats: r (raw, from offset 0), i (Intel HEX), e (ELF), m (immediate values), a
// (auto: HEX, ELF or raw by content). HEX addresses are relative to the memory, except in a
// file that has any address at or above 0x800000 (and in every ELF file): those use the
// combined AVR space (flash 0, eeprom 0x810000, lfuse/hfuse/efuse 0x820000-2, lock 0x830000,
// signature 0x840000) and only the memory's own window is taken.
// Output formats: r, i, h, d, o, b; the file "-" is standard output.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "intel_hex.hpp"
#include "tool_args.hpp"
#include "tool_output.hpp"

namespace pelk::sim::tool {

/// (address relative to the memory, byte), sorted by address, the last of equal addresses kept.
Result<HexPairs> load_memory_input(const MemoryItem& item, std::uint64_t memory_size, std::uint32_t location_width);

/// Writes the bytes of a read as the item's format asks.
Status write_memory_output(const MemoryItem& item, const std::vector<std::uint8_t>& bytes, ToolOutput& out);

/// Immediate values ("0xD9", "0x3FFF", "1,2 3"): each value little-endian in as many bytes as
/// it needs (1, 2, 4 or 8), at least one memory location wide.
Result<std::vector<std::uint8_t>> parse_immediate(const std::string& text, std::uint32_t location_width);

}  // namespace pelk::sim::tool
