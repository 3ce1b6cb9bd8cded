/*
 * Answers questions about catalog index entries by linear search. Device lookups compare a
 * reference, signature or chip id with the entries in index order, and the overloads without an
 * index pass `catalog_index()` to the ones that do the work. Region lookups stay within one entry
 * and treat "config" on a PIC device as a name for its configuration regions taken together.
 * Returned entry pointers refer into the index, while ids and region descriptors are copies.
 */
#include "catalog/catalog_lookup.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace pelk {
namespace {

bool names_entry(const CatalogIndexEntry& entry, std::string_view reference) {
  if (text::ascii_iequals(entry.id, reference) || text::ascii_iequals(entry.name, reference) ||
      text::ascii_iequals(entry.part_id, reference)) {
    return true;
  }
  return std::any_of(entry.aliases.begin(), entry.aliases.end(),
                     [&](const std::string& alias) { return text::ascii_iequals(alias, reference); });
}

bool is_config_id(std::string_view id) { return id.size() >= 6 && id.starts_with("config"); }

const CatalogRegionInfo* find_region(const CatalogIndexEntry& entry, std::string_view id) {
  for (const auto& region : entry.regions) {
    if (region.id == id) return &region;
  }
  return nullptr;
}

}  // namespace

const CatalogIndexEntry* resolve_device_entry(CatalogIndexView index, std::string_view reference) {
  const std::string_view trimmed = text::trim_white_space(reference);
  // Index order outranks the sort of name: an alias of an earlier entry wins over the id of a
  // later one.
  for (const auto& entry : index) {
    if (names_entry(entry, trimmed)) return &entry;
  }
  return nullptr;
}

const CatalogIndexEntry* resolve_device_entry(std::string_view reference) {
  return resolve_device_entry(catalog_index(), reference);
}

std::optional<std::string> resolve_catalog_id(CatalogIndexView index, std::string_view reference) {
  const auto* entry = resolve_device_entry(index, reference);
  if (entry == nullptr) return std::nullopt;
  return entry->id;
}

std::optional<std::string> resolve_catalog_id(std::string_view reference) {
  return resolve_catalog_id(catalog_index(), reference);
}

std::vector<std::string> catalog_ids_by_signature(CatalogIndexView index, std::span<const std::uint8_t> signature) {
  std::vector<std::string> ids;
  // Besides rejecting other lengths, this keeps `std::equal` in bounds, since it reads as many
  // bytes from `signature` as the entry holds.
  if (signature.size() != 3) return ids;
  for (const auto& entry : index) {
    if (entry.signature && std::equal(entry.signature->begin(), entry.signature->end(), signature.begin())) {
      ids.push_back(entry.id);
    }
  }
  return ids;
}

std::vector<std::string> catalog_ids_by_signature(std::span<const std::uint8_t> signature) {
  return catalog_ids_by_signature(catalog_index(), signature);
}

std::vector<std::string> catalog_ids_by_chip_id(CatalogIndexView index, std::uint32_t chip_id) {
  std::vector<std::string> ids;
  for (const auto& entry : index) {
    if (entry.identity_kind != "chipId" || !entry.chip_id_value || !entry.chip_id_mask) continue;
    // XOR leaves the differing bits and the mask drops those that do not count. With value 0x1230
    // and mask 0xFFF0, chip id 0x1234 differs by 0x0004, which masks to 0 and matches; 0x1244
    // leaves 0x0070 and does not. A mask of 0 matches every chip id.
    if (((chip_id ^ *entry.chip_id_value) & *entry.chip_id_mask) == 0) ids.push_back(entry.id);
  }
  return ids;
}

std::vector<std::string> catalog_ids_by_chip_id(std::uint32_t chip_id) {
  return catalog_ids_by_chip_id(catalog_index(), chip_id);
}

std::string_view region_kind(std::string_view region_id) {
  static constexpr std::string_view kExact[] = {"lock", "flash", "eeprom", "userid", "chipid", "signature"};
  for (std::string_view kind : kExact) {
    // Returns the constant and not the argument, so the view outlives the caller's string.
    if (region_id == kind) return kind;
  }
  return is_config_id(region_id) ? "config" : "fuse";
}

std::uint64_t region_size(const CatalogIndexEntry& entry, std::string_view region_id) {
  // Tested before the exact search, so the sum wins even if a region is called just "config".
  // Regions "config1" and "config2" of 2 bytes each give 4; without any such region the result is
  // 0, not 1.
  if (entry.platform == "pic" && region_id == "config") {
    std::uint64_t total = 0;
    for (const auto& region : entry.regions) {
      if (region.id.starts_with("config")) total += region.size;
    }
    return total;
  }
  if (const auto* region = find_region(entry, region_id)) return region->size;
  if (region_id == "signature") return 3;
  if (region_id == "flash") return entry.flash_size;
  if (region_id == "eeprom") return entry.eeprom_size;
  return 1;
}

bool lists_region(const CatalogIndexEntry& entry, std::string_view region_id) {
  return std::find(entry.region_ids.begin(), entry.region_ids.end(), region_id) != entry.region_ids.end();
}

std::optional<CatalogRegionInfo> region_info(const CatalogIndexEntry& entry, std::string_view region_id) {
  // Here the exact id comes first, the reverse of `region_size`, so for "config" the descriptor's
  // size can be smaller than the size reported there.
  if (const auto* region = find_region(entry, region_id)) return *region;
  if (entry.platform == "pic" && region_id == "config") {
    for (const auto& region : entry.regions) {
      if (region.id.starts_with("config")) return region;
    }
  }
  return std::nullopt;
}

}  // namespace pelk
