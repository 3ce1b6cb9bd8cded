/*
 * Maps firmware formats to the names used in requests, tool arguments and temporary files, and
 * puts the bytes of a HEX file in address order.
 */
#include "operations/firmware_format.hpp"

#include <algorithm>

namespace pelk {

std::optional<FirmwareFormat> firmware_format_named(std::string_view text) {
  if (text == "HEX") return FirmwareFormat::Hex;
  if (text == "ELF") return FirmwareFormat::Elf;
  if (text == "BIN") return FirmwareFormat::Bin;
  return std::nullopt;
}

char tool_format_letter(FirmwareFormat format) {
  switch (format) {
    case FirmwareFormat::Hex: return 'i';
    case FirmwareFormat::Elf: return 'e';
    case FirmwareFormat::Bin: return 'r';
  }
  // Reached only by a value outside the enumerators, which is treated as raw binary.
  return 'r';
}

std::string_view source_file_name(FirmwareFormat format) {
  switch (format) {
    case FirmwareFormat::Hex: return "source.hex";
    case FirmwareFormat::Elf: return "source.elf";
    case FirmwareFormat::Bin: return "source.bin";
  }
  return "source.bin";
}

Result<std::vector<HexPair>> sorted_hex_pairs(ByteView content) {
  auto parsed = parse_intel_hex(content);
  if (!parsed) return std::move(parsed).take_error();
  std::vector<HexPair> pairs = std::move(parsed->pairs);
  // Pairs (0x10, AA), (0x02, 11), (0x10, BB) become (0x02, 11), (0x10, AA), (0x10, BB): AA stays
  // ahead of BB.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const HexPair& a, const HexPair& b) { return a.address < b.address; });
  return pairs;
}

}  // namespace pelk
