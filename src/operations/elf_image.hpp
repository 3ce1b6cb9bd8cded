#pragma once
// The loadable bytes of an AVR ELF file (avr-gcc's output): every PT_LOAD segment's file bytes
// at its physical (load) address, in the combined AVR address space (flash from 0, EEPROM at
// 0x810000, fuses at 0x820000, lock at 0x830000, signature at 0x840000, user signature at
// 0x850000). Read with libelf from elfutils. Pure; any thread.

#include <optional>
#include <vector>

#include "common/bytes.hpp"
#include "operations/intel_hex.hpp"

namespace pelk {

/// The (address, byte) pairs of the file's load segments in file order; none when the content
/// is no 32-bit ELF file for the AVR architecture or a segment lies outside the file.
std::optional<std::vector<HexPair>> read_avr_elf_image(ByteView content);

}  // namespace pelk
