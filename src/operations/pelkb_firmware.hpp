#pragma once
// Firmware files of PelkB (PIC-type) chips: the HEX file is read here and its bytes are laid
// into the catalog's regions. HEX files address every region in bytes: a word region at
// start word × bytes per word, the EEPROM at its start × the flash word width, with one EEPROM
// byte in the low byte of each 16-bit word. Pure; any thread.

#include <cstdint>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/firmware_format.hpp"
#include "operations/firmware_inspection.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

/// Where a region of a PelkB chip begins in a HEX file.
std::uint64_t pelkb_hex_base(const CatalogIndexEntry& entry, const CatalogRegionInfo& region);

/// The regions of a PelkB chip that `content` fills, for the request's assignment: "flash" or
/// "eeprom" put the whole file into that region; any other assignment splits a HEX file over
/// the chip's regions (a file holding only flash then needs an assignment).
Result<InspectedRegions> inspect_pelkb_firmware(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                                FirmwareFormat format, ByteView content);

}  // namespace pelk
