/*
 * Turns the typed records of catalog devices into index entries. A document text goes through
 * `read_catalog_root`, then each device passes an admission test, and an admitted one has its
 * identity, memory regions and configuration registers condensed into one entry. Identity values
 * arrive as raw JSON and get their integer or byte form here. Per register, code protection is
 * derived from named fields and options, with field and option names compared without ASCII case.
 * Devices that are not admitted are left out without an error, whereas a reading error ends the
 * whole build.
 */
#include "catalog/catalog_index.hpp"

#include "catalog/catalog_reader.hpp"
#include "common/text.hpp"

namespace pelk {
namespace {

// The returned pointer refers into `reg`, so it is valid only while that register's field list is
// left unchanged.
const CatalogConfigurationField* first_field(const CatalogConfigurationRegister& reg, std::string_view id) {
  for (const auto& field : reg.fields) {
    if (text::ascii_iequals(field.id, id)) return &field;
  }
  return nullptr;
}

const CatalogConfigurationOption* first_option(const CatalogConfigurationField& field, std::string_view name) {
  for (const auto& option : field.options) {
    if (text::ascii_iequals(option.name, name)) return &option;
  }
  return nullptr;
}

/// The mask and value of the field `field_id` when it has both the protecting option and
/// its opposite; only the first field with that id counts.
RegisterProtection protection_from(const CatalogConfigurationRegister& reg, std::string_view field_id,
                                   std::string_view protecting, std::string_view opposite) {
  // Mask 0 means "no information", so both early returns below hand this record back as it stands.
  RegisterProtection out{reg.id, 0, 0, std::nullopt, 0};
  const auto* field = first_field(reg, field_id);
  if (field == nullptr) return out;
  const auto* on = first_option(*field, protecting);
  // Both options must exist, although only the value of the protecting one is used.
  if (on == nullptr || first_option(*field, opposite) == nullptr) return out;
  // Records hold 32 bits and the index 16, so higher bits drop off. With a raw mask of 0x0003 and
  // a protecting value of 0x0000, a register value of 0xFFFC counts as protected and 0xFFFF does
  // not.
  out.protection_mask = static_cast<std::uint16_t>(field->raw_mask);
  out.protected_value = static_cast<std::uint16_t>(on->value);
  return out;
}

/// The low bits of a non-negative JSON integer that fit `Int`; none for any other value
/// (a negative number, a fraction, anything that is not a number).
template <typename Int>
std::optional<Int> low_bits(const Json& value) {
  // The cast keeps the value modulo the target width: 0x1FF read as one byte gives 0xFF.
  if (value.is_number_unsigned()) return static_cast<Int>(value.get<std::uint64_t>());
  // Covers integers held as signed; the sign test keeps a negative number from wrapping into a
  // large unsigned one.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<Int>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 3>> signature_of(const Json& value) {
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  std::array<std::uint8_t, 3> bytes{};
  // An element that is no non-negative integer becomes 0 and does not reject the signature; only a
  // wrong shape or length does.
  for (std::size_t i = 0; i < 3; ++i) bytes[i] = low_bits<std::uint8_t>(value[i]).value_or(0);
  return bytes;
}

const CatalogMemoryRegion* first_region(const CatalogDevice& device, std::string_view id) {
  for (const auto& region : device.memory_regions) {
    if (region.id == id) return &region;
  }
  return nullptr;
}

bool drivable(const CatalogDevice& device) {
  return (device.platform == "avr" && device.backend.kind == "avrdude") ||
         (device.platform == "pic" && device.backend.kind == "pic-icsp");
}

/// A device that names its identity address must have the identity region there.
bool identity_region_present(const CatalogDevice& device) {
  const auto& identity = device.identity;
  if (!identity.address) return true;
  // Every kind other than "signature", including an empty one, is looked for under "chipid".
  const char* region_id = identity.kind == "signature" ? "signature" : "chipid";
  for (const auto& region : device.memory_regions) {
    if (region.id == region_id && region.start_address == *identity.address) return true;
  }
  return false;
}

CatalogRegionInfo region_info_of(const CatalogMemoryRegion& region) {
  // Filled by position, so this order must follow the declaration of `CatalogRegionInfo`. Swapping
  // neighbours of the same type, such as size and start address, would still compile.
  return {region.id,           region.address_unit,       region.size,
          region.start_address, region.location_count,    region.bytes_per_location,
          region.erased_value,  region.implemented_bits,  region.writable};
}

/// The raw masks of every field named "bg" (ASCII case ignored), ORed.
std::uint32_t bg_mask_of(const CatalogConfigurationRegister& reg) {
  std::uint32_t mask = 0;
  for (const auto& field : reg.fields) {
    if (text::ascii_iequals(field.id, "bg")) mask |= field.raw_mask;
  }
  return mask;
}

RegisterProtection code_protection_of(const CatalogConfigurationRegister& reg, std::string_view platform) {
  // On "pic" each register is searched for a "cp" field; on "avr" only the register called "lock"
  // can carry protection.
  if (platform == "pic") return protection_from(reg, "cp", "on", "off");
  if (platform == "avr" && text::ascii_iequals(reg.id, "lock")) {
    return protection_from(reg, "lb", "prog_ver_disabled", "no_lock");
  }
  return {reg.id, 0, 0, std::nullopt, 0};
}

}  // namespace

RegisterProtection derive_register_protection(const CatalogConfigurationRegister& reg, std::string_view platform) {
  RegisterProtection protection = code_protection_of(reg, platform);
  // Set after the protection lookup, which returns a whole new record, and set even if that lookup
  // found nothing.
  protection.implemented_mask = reg.implemented_mask;
  protection.bg_mask = bg_mask_of(reg);
  return protection;
}

std::optional<CatalogIndexEntry> build_catalog_index(const CatalogDevice& device) {
  // The part id test also guards the dereference of `part_id` further down.
  if (!drivable(device) || !identity_region_present(device) || !device.backend.part_id) return std::nullopt;
  const auto* flash = first_region(device, "flash");
  if (flash == nullptr) return std::nullopt;
  const auto* eeprom = first_region(device, "eeprom");

  CatalogIndexEntry entry;
  entry.id = device.id;
  entry.name = device.name;
  entry.part_id = *device.backend.part_id;
  entry.aliases = device.aliases;
  entry.platform = device.platform;
  entry.backend_kind = device.backend.kind;
  entry.identity_kind = device.identity.kind;
  // The shape of the value decides, not the identity kind: a number fills the chip id and leaves
  // the signature empty, a list of three does the reverse, and null leaves both empty.
  entry.chip_id_value = low_bits<std::uint32_t>(device.identity.value);
  if (device.identity.mask) entry.chip_id_mask = low_bits<std::uint32_t>(*device.identity.mask);
  entry.signature = signature_of(device.identity.value);
  entry.flash_size = flash->size;
  entry.eeprom_size = eeprom != nullptr ? eeprom->size : 0;
  for (const auto& region : device.memory_regions) {
    entry.region_ids.push_back(region.id);
    entry.regions.push_back(region_info_of(region));
  }
  if (device.configuration) {
    for (const auto& reg : device.configuration->registers) {
      // One entry per register in document order, including those whose protection mask stays 0.
      entry.register_protections.push_back(derive_register_protection(reg, device.platform));
    }
  }
  entry.osccal_word_addresses = device.programming.osccal_word_addresses;
  entry.supports_program_memory_read = device.programming.supports_program_memory_read;
  entry.vcc_min = device.electrical.vcc_min;
  entry.vcc_max = device.electrical.vcc_max;
  entry.vpp_max = device.electrical.vpp_max;
  return entry;
}

Result<std::vector<CatalogIndexEntry>> build_catalog_index_from_text(std::string_view document) {
  auto root = read_catalog_root(document);
  if (!root) return std::move(root).take_error();
  std::vector<CatalogIndexEntry> entries;
  for (const auto& device : root->devices) {
    if (auto entry = build_catalog_index(device)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace pelk
