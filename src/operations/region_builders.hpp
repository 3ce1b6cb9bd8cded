#pragma once
// Firmware region builders: parsed firmware data turned into the FirmwareRegion image of one
// memory region of the chosen chip. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/intel_hex.hpp"
#include "operations/region_records.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

/// A region from HEX pairs (addresses relative to the region; a later pair overwrites an
/// earlier one at the same address), filled with the erased value between them. None for no
/// pairs. Fails when an address lies beyond the region, when the span is not whole storage
/// words, or when a storage word is only partly given.
Result<std::optional<FirmwareRegion>> region_from_pairs(const CatalogIndexEntry& entry,
                                                        const InspectFirmwareRequest& request,
                                                        std::string_view region_id, const std::vector<HexPair>& pairs);

/// A region from one byte sequence: flash, eeprom and userid without their erased edges (the
/// offset becoming the start address), any other region its first byte alone. None when
/// nothing is left.
Result<std::optional<FirmwareRegion>> region_from_bytes(const CatalogIndexEntry& entry,
                                                        const InspectFirmwareRequest& request,
                                                        std::string_view region_id, ByteView bytes);

/// PelkB EEPROM data in a HEX file holds one EEPROM byte in the low byte of each 16-bit word:
/// even addresses give (address / 2, value), odd ones must be 0x00 or 0xFF padding following
/// their low byte. `base` (the EEPROM's HEX base) is used in messages only.
Result<std::vector<HexPair>> pelkb_eeprom_words(const std::vector<HexPair>& pairs, std::uint64_t base);

}  // namespace pelk
