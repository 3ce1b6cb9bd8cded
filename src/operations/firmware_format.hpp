#pragma once
// The firmware file formats the inspection reads, how the programming tool names them, and the
// data bytes of a HEX file in address order. Pure; any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/intel_hex.hpp"

namespace pelk {

/// Intel HEX (EEP files included), ELF, or a raw binary image.
enum class FirmwareFormat { Hex, Elf, Bin };

/// The format a request names: exactly "HEX", "ELF" or "BIN"; none for anything else.
std::optional<FirmwareFormat> firmware_format_named(std::string_view text);

/// The tool's letter for the format in a memory item ("i", "e", "r").
char tool_format_letter(FirmwareFormat format);

/// The name of the file in the conversion's temporary directory ("source.hex", "source.elf",
/// "source.bin").
std::string_view source_file_name(FirmwareFormat format);

/// The data bytes of a HEX file sorted by address. The sort is stable: bytes of one address
/// keep their file order, so that laying them into an image in this order lets the later one
/// win. The reader's error texts pass through.
Result<std::vector<HexPair>> sorted_hex_pairs(ByteView content);

}  // namespace pelk
