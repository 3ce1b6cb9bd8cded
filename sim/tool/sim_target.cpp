/*
 * Gives a run named memories over its own copy of the chip and carries changes back to the state
 * file. A caller gets a MemoryView from memory() and passes it to read, store or erased, which
 * walk its regions in order as one run of bytes. store and chip_erase change only the copy and
 * note the region ids in `dirty_`; commit() then writes just those regions. Changes not committed
 * are lost with the object.
 */
#include "sim_target.hpp"

namespace pelk::sim::tool {

// The part is held by address and views point into its regions, so it must outlive both this
// object and its views.
SimTarget::SimTarget(const SimPart& part, SimChip chip, std::optional<std::filesystem::path> state_file)
    : part_(&part), chip_(std::move(chip)), state_file_(std::move(state_file)) {}

Result<MemoryView> SimTarget::memory(const std::string& name) const {
  MemoryView view;
  view.name = name;
  // A region that is itself called "config" takes precedence over the combined PIC area.
  if (const auto* region = part_->region(name)) {
    view.regions = {region};
  } else if (name == "config" && part_->is_pic()) {
    view.regions = part_->config_regions();
  }
  if (view.regions.empty()) {
    return fail("avrdude: memory type \"" + name + "\" not defined for part \"" + part_->part_id + "\"");
  }
  for (const auto* r : view.regions) {
    view.size += r->size;
    // One read-only region makes the whole view read-only.
    view.writable = view.writable && r->writable;
  }
  view.location_width = view.regions.front()->bytes_per_location;
  return view;
}

std::vector<std::uint8_t> SimTarget::read(const MemoryView& view) const {
  std::vector<std::uint8_t> out;
  for (const auto* r : view.regions) {
    const auto bytes = chip_region_bytes(chip_, *r);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<std::uint8_t> SimTarget::erased(const MemoryView& view) const {
  std::vector<std::uint8_t> out;
  for (const auto* r : view.regions) {
    const auto bytes = r->erased_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

void SimTarget::store(const MemoryView& view, const std::vector<std::uint8_t>& bytes) {
  // `at` is the offset of the current region within `bytes`. Each region starts from its present
  // content, so a short image leaves the rest unchanged: with two regions of 2 bytes and 3 bytes
  // given, the last byte of the second region stays.
  std::size_t at = 0;
  for (const auto* r : view.regions) {
    std::vector<std::uint8_t> part_bytes = chip_region_bytes(chip_, *r);
    for (std::size_t i = 0; i < part_bytes.size() && at + i < bytes.size(); ++i) part_bytes[i] = bytes[at + i];
    at += static_cast<std::size_t>(r->size);
    // Signature and chip id have fields of their own in the chip and do not go into the memory
    // map.
    if (r->id == "signature") {
      chip_.signature = part_bytes;
    } else if (r->id == "chipid") {
      std::uint32_t id = 0;
      // Lowest byte first: 78 56 34 12 becomes 0x12345678. Bytes after the fourth are ignored.
      for (std::size_t k = 0; k < part_bytes.size() && k < 4; ++k) id |= static_cast<std::uint32_t>(part_bytes[k]) << (8 * k);
      chip_.chip_id = id;
    } else {
      chip_.memories[r->id] = std::move(part_bytes);
    }
    dirty_.insert(r->id);
  }
}

bool SimTarget::eesave_programmed() const {
  if (part_->is_pic()) return false;
  for (const auto& r : part_->regions) {
    for (const auto& f : r.fields) {
      if (f.id != "eesave" || f.raw_mask == 0) continue;
      const auto bytes = chip_region_bytes(chip_, r);
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < bytes.size() && k < 4; ++k) value |= static_cast<std::uint32_t>(bytes[k]) << (8 * k);
      // With mask 0x08, a fuse byte of 0xD1 has the bit clear and gives true, while 0xD9 gives
      // false.
      return (value & f.raw_mask) == 0;  // fuse bits are active low
    }
  }
  return false;
}

void SimTarget::chip_erase(bool keep_eeprom) {
  for (const auto& r : part_->regions) {
    // Matches by prefix, so numbered configuration regions are covered as well as a plain
    // "config".
    const bool config = r.id.size() >= 6 && r.id.rfind("config", 0) == 0;
    const bool erases = r.id == "flash" || r.id == "lock" || (r.id == "eeprom" && !keep_eeprom) ||
                        (part_->is_pic() && (r.id == "userid" || config));
    // Regions not listed above, such as the signature, keep their content and are not marked as
    // changed.
    if (!erases) continue;
    chip_.memories[r.id] = r.erased_bytes();
    dirty_.insert(r.id);
  }
}

Status SimTarget::commit() {
  if (!state_file_ || dirty_.empty()) {
    dirty_.clear();
    return ok_status();
  }
  const SimChip& mine = chip_;
  const auto changed = dirty_;
  // Works on the state the update hands in and touches only the changed regions, so the programmer
  // section and the other regions stay as they are there.
  auto saved = update_sim_state(*state_file_, [&](SimState& state) {
    for (const auto& id : changed) {
      if (id == "signature") {
        state.chip.signature = mine.signature;
      } else if (id == "chipid") {
        state.chip.chip_id = mine.chip_id;
      } else if (const auto it = mine.memories.find(id); it != mine.memories.end()) {
        state.chip.memories[id] = it->second;
      }
    }
  });
  dirty_.clear();
  if (!saved) return fail("avrdude: simulator state: " + saved.error());
  return ok_status();
}

}  // namespace pelk::sim::tool
