#pragma once
// The chip one tool run works on: a working copy of the seated chip, seen through the memory
// layout of the part named by "-p". Changes are written back to the state file region by
// region (commit), so a run that dies half-way leaves what it had written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "sim/common/sim_catalog.hpp"
#include "sim/common/sim_state.hpp"

namespace pelk::sim::tool {

/// One memory of the tool: a catalog region, or "config", the whole PIC configuration area
/// (the config regions back to back, in catalog order).
struct MemoryView {
  std::string name;
  std::vector<const SimRegion*> regions;
  std::uint64_t size = 0;
  std::uint32_t location_width = 1;
  bool writable = true;
};

class SimTarget {
 public:
  /// `state_file` is absent for runs that keep nothing (dryrun, no PELK_SIM_STATE).
  SimTarget(const SimPart& part, SimChip chip, std::optional<std::filesystem::path> state_file);

  const SimPart& part() const { return *part_; }
  const SimChip& chip() const { return chip_; }

  /// The memory named by a "-U" item, or the tool's error line.
  Result<MemoryView> memory(const std::string& name) const;

  std::vector<std::uint8_t> read(const MemoryView& view) const;
  /// Replaces the memory's content (bytes beyond its size are dropped).
  void store(const MemoryView& view, const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> erased(const MemoryView& view) const;

  /// Chip erase: flash, user ids, configuration words and the lock byte go to their erased
  /// value; EEPROM too unless `keep_eeprom`.
  void chip_erase(bool keep_eeprom);
  /// True when the chip's own EESAVE fuse keeps the EEPROM over a chip erase.
  bool eesave_programmed() const;

  /// Writes the regions changed since the last commit to the state file.
  Status commit();

 private:
  const SimPart* part_;
  SimChip chip_;
  std::optional<std::filesystem::path> state_file_;
  std::set<std::string> dirty_;
};

}  // namespace pelk::sim::tool
