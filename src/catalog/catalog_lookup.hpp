#pragma once
// Lookups on the catalog index: a chip reference to its entry, a read signature or chip id to
// the catalog ids that carry it, and a region id to its kind, size and descriptor. None of them
// fails: "nothing", an empty list, the kind "fuse" or the size 1 answer what is not found.
//
// The overloads without an index use the process index (`catalog_index()`, built on first
// use); those with one serve tests and tools. Pure reads; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"

namespace pelk {

using CatalogIndexView = std::span<const CatalogIndexEntry>;

/// The first entry whose id, name, tool part or alias equals the reference, which is trimmed
/// of Unicode white space and compared with ASCII letters folded. Null when none matches.
/// The entry lives as long as the index it came from.
const CatalogIndexEntry* resolve_device_entry(std::string_view reference);
const CatalogIndexEntry* resolve_device_entry(CatalogIndexView index, std::string_view reference);

/// The id of the entry `resolve_device_entry` finds.
std::optional<std::string> resolve_catalog_id(std::string_view reference);
std::optional<std::string> resolve_catalog_id(CatalogIndexView index, std::string_view reference);

/// Ids of every entry whose signature is these three bytes, in index order (empty for any
/// other length).
std::vector<std::string> catalog_ids_by_signature(std::span<const std::uint8_t> signature);
std::vector<std::string> catalog_ids_by_signature(CatalogIndexView index, std::span<const std::uint8_t> signature);

/// Ids of every "chipId" entry whose value matches `chip_id` under its mask, in index order.
std::vector<std::string> catalog_ids_by_chip_id(std::uint32_t chip_id);
std::vector<std::string> catalog_ids_by_chip_id(CatalogIndexView index, std::uint32_t chip_id);

/// The kind of a region id: "lock", "flash", "eeprom", "userid", "chipid", "signature",
/// "config" (any id of six or more bytes starting with "config"), else "fuse".
std::string_view region_kind(std::string_view region_id);

/// Size in bytes of a region of the entry. "config" on a PIC entry is the whole configuration
/// area (every region starting with "config"). A region the entry lacks: "signature" 3,
/// "flash" and "eeprom" the entry's sizes, anything else 1.
std::uint64_t region_size(const CatalogIndexEntry& entry, std::string_view region_id);

/// Whether the entry lists a region with this id.
bool lists_region(const CatalogIndexEntry& entry, std::string_view region_id);

/// The descriptor of a region of the entry; "config" on a PIC entry without such a region
/// gives its first configuration region ("config1") unchanged.
std::optional<CatalogRegionInfo> region_info(const CatalogIndexEntry& entry, std::string_view region_id);

}  // namespace pelk
