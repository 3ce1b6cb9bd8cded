#pragma once
// Firmware conversion without the programming tool, for a runtime whose tool has no simulated
// programmer (a stock avrdude): each memory's image is what a freshly erased chip would hold
// after the file was written into that memory and read back whole, as the tool's conversion
// gives it. A memory the file holds nothing for gives nothing.
//
// Where the bytes of a memory come from:
// - ELF: the load segments in the combined AVR address space (see elf_image.hpp), each memory
//   at its base: flash 0, eeprom 0x810000, lfuse/hfuse/efuse 0x820000-0x820002, lock 0x830000,
//   signature 0x840000, usersig 0x850000;
// - Intel HEX (EEP files too): the same combined space when any address lies at or above
//   0x800000, else addresses relative to the memory;
// - BIN: the bytes from the memory's address 0.
// Bytes of another memory are passed over; a file that does not fit the memory (an address
// beyond it outside the combined space, an unreadable file) holds nothing for it, as the tool
// refuses such a write. A flash address of the combined space beyond the chip's flash is an
// error: "固件地址 0x{} 不属于当前器件的有效存储区".
//
// Threads: pure; the converter belongs to the one inspection that opened it.

#include <memory>
#include <optional>
#include <string_view>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/firmware_converter.hpp"
#include "operations/firmware_format.hpp"

namespace pelk {

/// The base of a memory in the combined AVR address space, or none for a memory outside it.
std::optional<std::uint64_t> combined_space_base(std::string_view region_id);

/// A FirmwareConverterFactory that converts in this process.
Result<std::unique_ptr<FirmwareConverter>> open_in_process_converter(const CatalogIndexEntry& entry, ByteView content,
                                                                     FirmwareFormat format);

}  // namespace pelk
