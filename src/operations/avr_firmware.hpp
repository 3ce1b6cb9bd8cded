#pragma once
// Firmware files of AVR-type chips. A fuse file (assignment "config") is read here; every
// other file is converted memory by memory by a FirmwareConverter, whose read-back image of a
// memory becomes its region. HEX files may use the combined AVR address space: flash at 0,
// EEPROM at 0x810000, the fuses at 0x820000-0x820002, the lock byte at 0x830000.
//
// Threads: the planning is pure; the inspection runs its conversions one after another on the
// calling thread.

#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/firmware_converter.hpp"
#include "operations/firmware_format.hpp"
#include "operations/firmware_inspection.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

/// The regions of an AVR-type chip that `content` fills. A fuse file, and a file that could
/// mean more than one memory, are answered at once; otherwise the memories the file is for
/// (narrowed to the chip's own) are converted one by one through one converter opened for the
/// file, and a memory the file does not fill is left out.
Result<InspectedRegions> inspect_avr_firmware(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                              FirmwareFormat format, ByteView content,
                                              const FirmwareConverterFactory& open_converter);

/// The memories a fuse file is meant for, from its lower-cased name: the first of "lfuse",
/// "hfuse", "efuse", "lock" the name contains, alone; all four when it contains none.
std::vector<std::string> fuse_candidates(std::string_view lower_name);

/// The memories a HEX file in the combined address space fills (addresses in file order), or
/// "固件地址 0x{} 不属于当前器件的有效存储区" for the first address that lies in none of them.
Result<std::vector<std::string>> avr_hex_region_ids(const CatalogIndexEntry& entry,
                                                    const std::vector<HexPair>& pairs);

}  // namespace pelk
