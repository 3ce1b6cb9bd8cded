#pragma once
// Byte access to the simulated chip's memories (SimChip::memories, keyed by region id:
// "flash", "eeprom", "lfuse", "hfuse", "efuse", "lock", ...). The signature is SimChip::signature.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/common/sim_state.hpp"

namespace pelk::sim::device {

/// How programmed bytes meet the cells they land on.
enum class CellWrite {
  replace,          // EEPROM and fuses: the cell takes the new value
  clear_bits_only,  // flash and lock bits: without an erase a cell only goes from 1 to 0
};

/// `count` bytes of `region` from `address`; cells past the region's end (or of a region the
/// chip lacks) read as 0xFF, like unprogrammed cells.
std::vector<std::uint8_t> read_chip_bytes(const SimChip& chip, const std::string& region,
                                          std::uint32_t address, std::size_t count);

/// Programs `bytes` into `region` at `address`. A region the state does not hold yet but the
/// chip's catalog part has starts out erased. False, and nothing changed, when the bytes reach
/// past the region's end or the chip has no such region.
bool write_chip_bytes(SimChip& chip, const std::string& region, std::uint32_t address,
                      std::span<const std::uint8_t> bytes, CellWrite mode);

/// The region's size in bytes (a region only the catalog part has is made erased first);
/// 0 when the chip has no such region.
std::size_t chip_region_size(SimChip& chip, const std::string& region);

/// One-byte registers (fuses, lock, calibration): a missing register reads 0xFF.
std::uint8_t read_chip_register(const SimChip& chip, const std::string& region);
/// Sets a one-byte register, creating it when the chip has none yet.
void write_chip_register(SimChip& chip, const std::string& region, std::uint8_t value, CellWrite mode);

/// Signature byte `index` (0-2); 0xFF past the stored signature.
std::uint8_t read_signature_byte(const SimChip& chip, std::size_t index);

/// A chip erase: flash, EEPROM and the lock bits go to 0xFF; fuses keep their values. The
/// EEPROM survives when the chip's EESAVE fuse bit (from the catalog part) is programmed (0).
void erase_chip(SimChip& chip);

}  // namespace pelk::sim::device
