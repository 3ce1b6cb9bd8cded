/*
 * Supplies the parts the simulator knows and builds the chips it starts with. On first use
 * sim_catalog reads the catalog file, or falls back to two built-in parts, and keeps the result
 * for the life of the process. Lookups by reference or signature return pointers into that
 * catalog. From a part, default_chip makes a programmed-looking chip and erased_chip a blank one;
 * chip_region_bytes then reads a region of either, at the region's full size. Multi-byte locations
 * are stored low byte first throughout.
 */
#include "sim_catalog.hpp"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/text.hpp"

#ifndef PELK_SIM_CATALOG_DEFAULT
#define PELK_SIM_CATALOG_DEFAULT ""
#endif

namespace pelk::sim {
namespace {

bool same_text(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

// A missing key and an explicit null both give the fallback. A value of the wrong type throws, and
// SimCatalog::load then drops that device.
template <typename T>
T value_or(const nlohmann::json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->get<T>();
}

SimRegion make_region(std::string id, std::uint64_t start, std::uint64_t locations, std::uint32_t width,
                      std::uint32_t bits, std::uint32_t erased, bool writable) {
  SimRegion r;
  r.id = std::move(id);
  r.start_address = start;
  // The size is in bytes, while the start address is stored as given: 8192 locations of 2 bytes
  // make 16384 bytes.
  r.size = locations * width;
  r.bytes_per_location = width;
  r.implemented_bits = bits;
  r.erased_value = erased;
  r.writable = writable;
  return r;
}

SimPart builtin_atmega328pb() {
  SimPart p;
  p.catalog_id = "pelk6f346b";
  p.name = "PELK6F346B";
  p.part_id = "atmega328pb";
  p.platform = "avr";
  p.aliases = {"atmega328pb", "ATmega328PB", "ATMega328PB"};
  p.identity_kind = "signature";
  p.signature = {0x1E, 0x95, 0x16};
  p.regions = {make_region("flash", 0, 32768, 1, 8, 0xFF, true),
               make_region("eeprom", 0, 1024, 1, 8, 0xFF, true),
               make_region("signature", 0, 3, 1, 8, 0xFF, false),
               make_region("efuse", 2, 1, 1, 8, 0xFF, true),
               make_region("hfuse", 1, 1, 1, 8, 0xFF, true),
               make_region("lfuse", 0, 1, 1, 8, 0xFF, true),
               make_region("lock", 0, 1, 1, 8, 0xFF, true)};
  // These values reach a chip through register_default; a region left without one starts erased.
  // Flash and EEPROM need none, because default_chip gives them patterns.
  for (auto& r : p.regions) {
    if (r.id == "efuse") r.default_value = 0xF7;
    if (r.id == "hfuse") {
      r.default_value = 0xD9;
      r.fields = {{"eesave", 0x08}, {"spien", 0x20}};
    }
    if (r.id == "lfuse") r.default_value = 0x62;
    if (r.id == "lock") {
      r.default_value = 0xFF;
      r.fields = {{"lb", 0x03}};
    }
  }
  return p;
}

SimPart builtin_pic16f886() {
  SimPart p;
  p.catalog_id = "pelk2f904";
  p.name = "PELK2F904";
  p.part_id = "PIC16F886";
  p.platform = "pic";
  p.aliases = {"pic16f886", "PIC16F886"};
  p.identity_kind = "chipId";
  p.chip_id = 0x2060;
  p.chip_id_mask = 0x3FE0;
  p.regions = {make_region("flash", 0, 8192, 2, 14, 0x3FFF, true),
               make_region("eeprom", 0x2100, 256, 1, 8, 0xFF, true),
               make_region("userid", 0x2000, 4, 2, 7, 0x3FFF, true),
               make_region("chipid", 0x2006, 1, 2, 14, 0x3FFF, false),
               make_region("config1", 0x2007, 1, 2, 14, 0x3FFF, true),
               make_region("config2", 0x2008, 1, 2, 14, 0x3FFF, true)};
  for (auto& r : p.regions) {
    if (r.id.rfind("config", 0) == 0) r.default_value = 0x3FFF;
  }
  return p;
}

std::vector<SimField> read_fields(const nlohmann::json& reg) {
  std::vector<SimField> fields;
  const auto it = reg.find("fields");
  if (it == reg.end() || !it->is_array()) return fields;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    fields.push_back({value_or<std::string>(f, "id", ""), value_or<std::uint32_t>(f, "rawMask", 0)});
  }
  return fields;
}

// Registers are matched to regions by id, so the regions must already be in the part. A register
// without a matching region is ignored.
void apply_configuration(const nlohmann::json& device, SimPart& part) {
  const auto conf = device.find("configuration");
  if (conf == device.end() || !conf->is_object()) return;
  const auto regs = conf->find("registers");
  if (regs == conf->end() || !regs->is_array()) return;
  for (const auto& reg : *regs) {
    if (!reg.is_object()) continue;
    const auto id = value_or<std::string>(reg, "id", "");
    for (auto& region : part.regions) {
      if (region.id != id) continue;
      // Any other kind of value leaves the default unset, and register_default then uses the
      // erased bytes.
      if (reg.contains("defaultValue") && reg["defaultValue"].is_number_unsigned()) {
        region.default_value = reg["defaultValue"].get<std::uint32_t>();
      }
      region.fields = read_fields(reg);
    }
  }
}

// The shape of the value, not the kind, decides where it goes: an array fills the signature, an
// unsigned number the chip id.
void apply_identity(const nlohmann::json& identity, SimPart& part) {
  part.identity_kind = value_or<std::string>(identity, "kind", "");
  const auto value = identity.find("value");
  if (value == identity.end()) return;
  if (value->is_array()) {
    for (const auto& b : *value) part.signature.push_back(b.get<std::uint8_t>());
  } else if (value->is_number_unsigned()) {
    part.chip_id = value->get<std::uint32_t>();
  }
  const auto mask = identity.find("mask");
  if (mask != identity.end() && mask->is_number_unsigned()) part.chip_id_mask = mask->get<std::uint32_t>();
}

// One device object of the catalog; throws nlohmann exceptions on unexpected types.
SimPart read_part(const nlohmann::json& device) {
  SimPart part;
  part.catalog_id = device.at("id").get<std::string>();
  part.name = value_or<std::string>(device, "name", part.catalog_id);
  part.platform = value_or<std::string>(device, "platform", "");
  part.aliases = value_or<std::vector<std::string>>(device, "aliases", {});
  if (device.contains("backend")) part.part_id = value_or<std::string>(device["backend"], "partId", "");
  if (device.contains("identity")) apply_identity(device["identity"], part);
  for (const auto& r : device.at("memoryRegions")) {
    SimRegion region;
    region.id = r.at("id").get<std::string>();
    region.size = r.at("size").get<std::uint64_t>();
    region.writable = value_or<bool>(r, "writable", true);
    region.start_address = value_or<std::uint64_t>(r, "startAddress", 0);
    region.bytes_per_location = value_or<std::uint32_t>(r, "bytesPerLocation", 1);
    region.implemented_bits = value_or<std::uint32_t>(r, "implementedBits", 8);
    region.erased_value = value_or<std::uint32_t>(r, "erasedValue", 255);
    // Zero would make pattern_flash and pattern_userid divide by zero and leave erased_bytes with
    // an empty unit to repeat.
    if (region.bytes_per_location == 0) region.bytes_per_location = 1;
    part.regions.push_back(std::move(region));
  }
  apply_configuration(device, part);
  return part;
}

// Shifting a 32-bit value by 32 is undefined, so full width is handled apart. 14 bits give 0x3FFF.
std::uint32_t low_bits(std::uint32_t bits) {
  return bits >= 32 ? 0xFFFFFFFFU : ((1U << bits) - 1U);
}

// Low byte first: 0x3FFF with width 2 is appended as FF 3F.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, std::uint32_t width) {
  for (std::uint32_t k = 0; k < width; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

std::vector<std::uint8_t> pattern_flash(const SimRegion& r) {
  std::vector<std::uint8_t> out;
  const std::uint64_t locations = r.size / r.bytes_per_location;
  // The last eighth stays erased, so the image has a blank tail: of 8192 locations, 7168 are
  // filled.
  const std::uint64_t filled = locations - locations / 8;
  const std::uint32_t mask = r.location_mask();
  for (std::uint64_t k = 0; k < locations; ++k) {
    std::uint32_t v = r.erased_value;
    if (k < filled) {
      // The k >> 8 term keeps 256-byte blocks from repeating: location 0 holds 11 and location 256
      // holds 12. In wider locations the value is cut to the implemented bits; location 1 holds
      // 0x0579.
      v = r.bytes_per_location == 1 ? static_cast<std::uint32_t>((k * 37 + 11 + (k >> 8)) & 0xFF)
                                    : static_cast<std::uint32_t>((k * 0x0123 + 0x0456) & mask);
    }
    put_le(out, v, r.bytes_per_location);
  }
  return out;
}

std::vector<std::uint8_t> pattern_eeprom(const SimRegion& r) {
  auto out = r.erased_bytes();
  // Only the first 32 bytes are patterned, starting 5A 4B; the rest stays erased.
  for (std::size_t i = 0; i < out.size() && i < 32; ++i) out[i] = static_cast<std::uint8_t>((i * 0x11) ^ 0x5A);
  return out;
}

// Numbers the locations from 1, so four 2-byte locations hold 01 00 02 00 03 00 04 00.
std::vector<std::uint8_t> pattern_userid(const SimRegion& r) {
  std::vector<std::uint8_t> out;
  const std::uint64_t locations = r.size / r.bytes_per_location;
  for (std::uint64_t k = 0; k < locations; ++k) {
    put_le(out, static_cast<std::uint32_t>(k + 1) & r.location_mask(), r.bytes_per_location);
  }
  return out;
}

std::vector<std::uint8_t> register_default(const SimRegion& r) {
  if (!r.default_value) return r.erased_bytes();
  std::vector<std::uint8_t> out;
  put_le(out, *r.default_value, r.bytes_per_location);
  // Fits the single value to the region: a larger region is filled up with 0xFF, a smaller one
  // cuts the value.
  out.resize(r.size, 0xFF);
  return out;
}

}  // namespace

std::vector<std::uint8_t> SimRegion::erased_location() const {
  std::vector<std::uint8_t> out;
  put_le(out, erased_value, bytes_per_location);
  return out;
}

// Repeats one erased location over the region, so bytes_per_location must be at least 1. A size
// that is not a multiple of it ends partway through a location.
std::vector<std::uint8_t> SimRegion::erased_bytes() const {
  const auto unit = erased_location();
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = unit[i % unit.size()];
  return out;
}

std::uint32_t SimRegion::location_mask() const { return low_bits(implemented_bits); }

// The pointer refers into regions and is valid only while that vector is unchanged; the same holds
// for config_regions.
const SimRegion* SimPart::region(std::string_view id) const {
  for (const auto& r : regions) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::vector<const SimRegion*> SimPart::config_regions() const {
  std::vector<const SimRegion*> out;
  for (const auto& r : regions) {
    if (r.id.size() >= 6 && r.id.rfind("config", 0) == 0) out.push_back(&r);
  }
  return out;
}

// ATmega328PB becomes m328pb. Other names are returned with their case unchanged.
std::string SimPart::short_name() const {
  const std::string id = text::ascii_lowercase(part_id);
  if (id.rfind("atmega", 0) == 0) return "m" + id.substr(6);
  if (id.rfind("attiny", 0) == 0) return "t" + id.substr(6);
  return part_id;
}

bool SimPart::answers_to(std::string_view reference) const {
  // An empty reference would otherwise match a part that has no part_id.
  if (reference.empty()) return false;
  if (same_text(reference, catalog_id) || same_text(reference, name) || same_text(reference, part_id)) return true;
  if (!part_id.empty() && same_text(reference, short_name())) return true;
  return std::any_of(aliases.begin(), aliases.end(), [&](const std::string& a) { return same_text(reference, a); });
}

SimCatalog SimCatalog::builtin() {
  SimCatalog c;
  c.parts_ = {builtin_atmega328pb(), builtin_pic16f886()};
  c.origin_ = "built-in table";
  return c;
}

Result<SimCatalog> SimCatalog::load(const std::filesystem::path& file) {
  const auto text = read_file(file);
  if (!text) return fail("cannot open " + file.string());
  // With exceptions off, malformed text gives a discarded value, which the next check turns into
  // an error.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) {
    return fail(file.string() + " is not a device catalog");
  }
  SimCatalog c;
  c.origin_ = file.string();
  for (const auto& device : doc["devices"]) {
    try {
      c.parts_.push_back(read_part(device));
    } catch (const nlohmann::json::exception&) {
      // A device the simulator cannot read is left out; the others stay usable.
    }
  }
  if (c.parts_.empty()) return fail(file.string() + " holds no readable device");
  return c;
}

// The first match in catalog order wins when several parts share an alias.
const SimPart* SimCatalog::find(std::string_view reference) const {
  for (const auto& p : parts_) {
    if (p.answers_to(reference)) return &p;
  }
  return nullptr;
}

const SimPart* SimCatalog::find_by_signature(const std::vector<std::uint8_t>& signature) const {
  for (const auto& p : parts_) {
    // The kind is checked as well because parts identified by chip id may have an empty signature,
    // which an empty argument would equal.
    if (p.identity_kind == "signature" && p.signature == signature) return &p;
  }
  return nullptr;
}

std::filesystem::path sim_catalog_path() {
  if (const char* env = std::getenv("PELK_SIM_CATALOG"); env != nullptr && *env != '\0') return env;
  return PELK_SIM_CATALOG_DEFAULT;
}

// The catalog is chosen once, on the first call; later changes to the environment or the file have
// no effect.
const SimCatalog& sim_catalog() {
  static const SimCatalog catalog = [] {
    const auto path = sim_catalog_path();
    std::error_code ec;
    // A path that does not exist leads to the built-in table without a recorded problem; a file
    // that exists but cannot be loaded leaves its error in load_problem_.
    if (!path.empty() && std::filesystem::exists(path, ec)) {
      auto loaded = SimCatalog::load(path);
      if (loaded) return std::move(loaded).value();
      auto fallback = SimCatalog::builtin();
      fallback.load_problem_ = loaded.error();
      return fallback;
    }
    return SimCatalog::builtin();
  }();
  return catalog;
}

namespace {

// A chip of `part` that answers with the part's identity (a chip id with revision 1) and holds
// no memories yet.
SimChip identified_chip(const SimPart& part) {
  SimChip chip;
  chip.catalog_id = part.catalog_id;
  chip.part_id = part.part_id;
  chip.signature = part.signature;
  chip.chip_id.reset();
  // 0x2060 becomes 0x2061. The mask 0x3FE0 clears the low five bits, so the masked id is still
  // 0x2060.
  if (part.identity_kind == "chipId" && part.chip_id) chip.chip_id = *part.chip_id | 0x0001U;
  return chip;
}

}  // namespace

SimChip default_chip(const SimPart& part) {
  SimChip chip = identified_chip(part);
  for (const auto& r : part.regions) {
    // These two are not stored as memories, since chip_region_bytes takes them from the chip's
    // identity fields.
    if (r.id == "signature" || r.id == "chipid") continue;
    if (r.id == "flash") {
      chip.memories[r.id] = pattern_flash(r);
    } else if (r.id == "eeprom") {
      chip.memories[r.id] = pattern_eeprom(r);
    } else if (r.id == "userid") {
      chip.memories[r.id] = pattern_userid(r);
    } else {
      chip.memories[r.id] = register_default(r);
    }
  }
  return chip;
}

// Registers get their erased value here, not their default: lfuse holds 0xFF where default_chip
// gives 0x62. The identity is kept, as chip_region_bytes does not read it from the memories.
SimChip erased_chip(const SimPart& part) {
  SimChip chip = identified_chip(part);
  for (const auto& r : part.regions) chip.memories[r.id] = r.erased_bytes();
  return chip;
}

// The result has exactly region.size bytes, whatever the chip holds: longer content is cut, and
// missing content reads as erased.
std::vector<std::uint8_t> chip_region_bytes(const SimChip& chip, const SimRegion& region) {
  std::vector<std::uint8_t> bytes;
  if (region.id == "signature") {
    bytes = chip.signature;
  } else if (region.id == "chipid") {
    if (chip.chip_id) put_le(bytes, *chip.chip_id, region.bytes_per_location);
  } else if (const auto it = chip.memories.find(region.id); it != chip.memories.end()) {
    bytes = it->second;
  }
  if (bytes.size() > region.size) bytes.resize(region.size);
  const auto erased = region.erased_bytes();
  // Filling by the same index keeps the byte order within a location: after an odd number of bytes
  // in a 2-byte region erased to 0x3FFF, the next byte is 3F.
  for (std::size_t i = bytes.size(); i < region.size; ++i) bytes.push_back(erased[i]);
  return bytes;
}

}  // namespace pelk::sim
