/*
 * Reads, programs and erases the byte vectors that stand for a chip's memories. Reads take the
 * chip as const and fill gaps with 0xFF, while writes and size queries go through a lookup that
 * creates a missing region from the catalog layout. Register writes bypass the catalog and create
 * a single cell. A chip erase first consults the EESAVE fuse to decide whether the EEPROM is
 * included.
 */
#include "sim/device/chip_memory.hpp"

#include <algorithm>

#include "sim/common/sim_catalog.hpp"

namespace pelk::sim::device {
namespace {

const SimPart* catalog_part(const SimChip& chip) {
  const auto& catalog = sim_catalog();
  // The catalog id takes precedence; the part id is the fallback, and the result is null when
  // neither is found.
  if (const auto* part = catalog.find(chip.catalog_id)) return part;
  return catalog.find(chip.part_id);
}

// The region's cells, made erased from the catalog when the state holds none yet.
std::vector<std::uint8_t>* region_cells(SimChip& chip, const std::string& region) {
  if (const auto found = chip.memories.find(region); found != chip.memories.end()) return &found->second;
  const auto* part = catalog_part(chip);
  const auto* layout = part != nullptr ? part->region(region) : nullptr;
  if (layout == nullptr) return nullptr;
  return &(chip.memories[region] = layout->erased_bytes());
}

// The first usable eesave field decides. With mask 0x08, a fuse byte of 0xD1 has the bit clear and
// gives true, while 0xD9 gives false. PIC parts and chips without a catalog entry count as not
// programmed.
bool eesave_programmed(const SimChip& chip) {
  const auto* part = catalog_part(chip);
  if (part == nullptr || part->is_pic()) return false;
  for (const auto& region : part->regions) {
    for (const auto& field : region.fields) {
      if (field.id != "eesave" || field.raw_mask == 0) continue;
      const auto bytes = chip_region_bytes(chip, region);
      std::uint32_t value = 0;
      // Assembles up to four bytes with the lowest first, to line up with the field's mask.
      for (std::size_t k = 0; k < bytes.size() && k < 4; ++k) value |= std::uint32_t{bytes[k]} << (8 * k);
      return (value & field.raw_mask) == 0;  // fuse bits are active low
    }
  }
  return false;
}

}  // namespace

std::vector<std::uint8_t> read_chip_bytes(const SimChip& chip, const std::string& region,
                                          std::uint32_t address, std::size_t count) {
  std::vector<std::uint8_t> bytes(count, 0xFF);
  const auto found = chip.memories.find(region);
  if (found == chip.memories.end()) return bytes;
  const auto& cells = found->second;
  for (std::size_t i = 0; i < count && address + i < cells.size(); ++i) bytes[i] = cells[address + i];
  return bytes;
}

bool write_chip_bytes(SimChip& chip, const std::string& region, std::uint32_t address,
                      std::span<const std::uint8_t> bytes, CellWrite mode) {
  auto* found = region_cells(chip, region);
  if (found == nullptr) return false;
  auto& cells = *found;
  // The whole range is checked before the loop, so a write that does not fit alters no cell, not
  // even those that would.
  if (std::size_t{address} + bytes.size() > cells.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto& cell = cells[address + i];
    // In clear-bits mode, writing 0x3C over 0xF0 leaves 0x30: bits already 0 stay 0 until an
    // erase.
    cell = mode == CellWrite::replace ? bytes[i] : static_cast<std::uint8_t>(cell & bytes[i]);
  }
  return true;
}

std::size_t chip_region_size(SimChip& chip, const std::string& region) {
  const auto* cells = region_cells(chip, region);
  return cells != nullptr ? cells->size() : 0;
}

std::uint8_t read_chip_register(const SimChip& chip, const std::string& region) {
  return read_chip_bytes(chip, region, 0, 1).front();
}

void write_chip_register(SimChip& chip, const std::string& region, std::uint8_t value, CellWrite mode) {
  auto& cells = chip.memories[region];
  // Starting from 0xFF lets a clear-bits write to a new register store the value unchanged.
  if (cells.empty()) cells.push_back(0xFF);
  cells[0] = mode == CellWrite::replace ? value : static_cast<std::uint8_t>(cells[0] & value);
}

std::uint8_t read_signature_byte(const SimChip& chip, std::size_t index) {
  return index < chip.signature.size() ? chip.signature[index] : 0xFF;
}

void erase_chip(SimChip& chip) {
  const bool keep_eeprom = eesave_programmed(chip);
  for (const char* region : {"flash", "eeprom", "lock"}) {
    if (keep_eeprom && std::string_view(region) == "eeprom") continue;
    const auto found = chip.memories.find(region);
    // Filling keeps each region's size. A region the state does not hold is not created, as it
    // already reads as 0xFF.
    if (found != chip.memories.end()) std::fill(found->second.begin(), found->second.end(), 0xFF);
  }
}

}  // namespace pelk::sim::device
