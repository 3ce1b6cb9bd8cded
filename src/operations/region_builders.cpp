/*
 * Builds the FirmwareRegion record of one region from either of two inputs: address/value pairs or
 * a flat byte sequence. The pair path proves that the span fits the region and consists of whole
 * storage words, then lays the values over an erased background. The byte path strips erased edges
 * from data regions and takes one byte of the others. Both end in the same step, which derives
 * checksum, addresses and Base64 text from the finished image. The EEPROM word conversion stands
 * apart: its result is again a pair list, of the kind the pair path accepts.
 */
#include "operations/region_builders.hpp"

#include <algorithm>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "operations/region_data.hpp"

namespace pelk {
namespace {

bool is_data_region(std::string_view id) { return id == "flash" || id == "eeprom" || id == "userid"; }

FirmwareRegion make_region(const InspectFirmwareRequest& request, std::string_view region_id, ByteView image,
                           std::uint64_t start, std::uint64_t valid_length) {
  FirmwareRegion region;
  region.id = std::string(region_id);
  region.kind = std::string(region_kind(region_id));
  region.source_id = request.source_id;
  region.source_name = request.name;
  region.size = image.size();
  region.valid_length = valid_length;
  region.crc32 = format_crc32_hex(image);
  region.start_address = start;
  // The end address is inclusive, so the image must hold at least one byte; an empty one would
  // wrap the subtraction. Both builders return none before they get here with nothing.
  region.end_address = start + image.size() - 1;
  region.data = base64_encode(image);
  // Reads the kind set above, so it must come after it. A region left disabled here is passed over
  // by prepare_region_files.
  region.enabled = is_data_region(region_id) || region.kind == "fuse" || region.kind == "lock" || region.kind == "config";
  region.dangerous = false;
  return region;
}

/// Every storage word the pairs touch must be given whole.
Status check_whole_words(std::string_view region_id, const std::vector<std::uint64_t>& addresses,
                         std::uint64_t width) {
  // The addresses must be sorted for the binary search, and the width must not be zero. With width
  // 2, address 5 belongs to the word at 4, so both 4 and 5 have to be present.
  for (std::uint64_t address : addresses) {
    const std::uint64_t word = address - address % width;
    for (std::uint64_t at = word; at < word + width; ++at) {
      if (!std::binary_search(addresses.begin(), addresses.end(), at)) {
        return fail(text::ascii_uppercase(region_id) + " HEX 数据在地址 0x" + hex_number(address) + " 处只包含部分存储字");
      }
    }
  }
  return ok_status();
}

}  // namespace

Result<std::optional<FirmwareRegion>> region_from_pairs(const CatalogIndexEntry& entry,
                                                        const InspectFirmwareRequest& request,
                                                        std::string_view region_id, const std::vector<HexPair>& pairs) {
  using Built = std::optional<FirmwareRegion>;
  if (pairs.empty()) return Built{};
  const auto [low_pair, high_pair] = std::minmax_element(
      pairs.begin(), pairs.end(), [](const HexPair& a, const HexPair& b) { return a.address < b.address; });
  const std::uint64_t low = low_pair->address;
  const std::uint64_t high = high_pair->address;
  const std::uint64_t capacity = region_size(entry, region_id);
  // Checking the highest address covers all pairs, and it also bounds the image allocated below to
  // the region's capacity.
  if (high >= capacity) {
    return fail(text::ascii_uppercase(region_id) + " 地址 0x" + hex_number(high) + " 超出当前槽位 " +
                std::to_string(capacity) + " 字节容量");
  }
  if (const auto info = region_info(entry, region_id)) {
    // Must run before the whole-word check: it rejects a zero width, by which that check divides.
    PELK_TRY_STATUS(check_region_alignment(entry, region_id, low, high - low + 1));
    std::vector<std::uint64_t> addresses;
    addresses.reserve(pairs.size());
    for (const auto& pair : pairs) addresses.push_back(pair.address);
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    PELK_TRY_STATUS(check_whole_words(region_id, addresses, info->bytes_per_location));
  }
  // A described region starts on a word boundary here, so the fill pattern can begin at its first
  // byte. Pairs at 0x10 and 0x13 in a region without a descriptor give four bytes, with 0xFF at
  // 0x11 and 0x12.
  Bytes image = copy_ring_bytes(erased_fill_bytes(entry, region_id), 0, 0, high - low + 1);
  // Walks the caller's list rather than the sorted addresses, which is what lets the later of two
  // equal addresses win.
  for (const auto& pair : pairs) image[pair.address - low] = pair.value;
  return Built{make_region(request, region_id, image, low, valid_data_length(entry, region_id, image))};
}

Result<std::optional<FirmwareRegion>> region_from_bytes(const CatalogIndexEntry& entry,
                                                        const InspectFirmwareRequest& request,
                                                        std::string_view region_id, ByteView bytes) {
  using Built = std::optional<FirmwareRegion>;
  if (!is_data_region(region_id)) {
    if (bytes.empty()) return Built{};
    return Built{make_region(request, region_id, bytes.first(1), 0, 1)};
  }
  auto trimmed = trim_erased_edges(entry, region_id, bytes);
  if (!trimmed) return std::move(trimmed).take_error();
  if (!*trimmed) return Built{};
  const auto& [offset, kept] = **trimmed;
  const std::uint64_t capacity = region_size(entry, region_id);
  const std::uint64_t end = offset + kept.size();
  // Capacity is compared after trimming, so a file longer than the region is accepted as long as
  // its excess is erased.
  if (end > capacity) {
    return fail(text::ascii_uppercase(region_id) + " 数据越界：器件容量 " + std::to_string(capacity) +
                " 字节，数据结束地址 0x" + hex_number(end));
  }
  return Built{make_region(request, region_id, kept, offset, kept.size())};
}

Result<std::vector<HexPair>> pelkb_eeprom_words(const std::vector<HexPair>& pairs, std::uint64_t base) {
  std::vector<std::uint64_t> addresses;
  addresses.reserve(pairs.size());
  for (const auto& pair : pairs) addresses.push_back(pair.address);
  // Sorted only for the low-byte lookup below; duplicates do no harm there, and the result keeps
  // the order of the input.
  std::sort(addresses.begin(), addresses.end());

  std::vector<HexPair> words;
  for (const auto& pair : pairs) {
    // The pairs (0, 0x12), (1, 0x00), (2, 0x34) become (0, 0x12), (1, 0x34). An even address
    // without its odd partner is accepted.
    if (pair.address % 2 == 0) {
      words.push_back({pair.address / 2, pair.value});
      continue;
    }
    if (pair.value != 0x00 && pair.value != 0xFF) {
      return fail("PelkB EEPROM HEX 地址 0x" + hex_number(base + pair.address) + " 的填充高字节应为 0x00 或 0xFF");
    }
    // An odd address is at least 1, so stepping back to its low byte cannot wrap.
    if (!std::binary_search(addresses.begin(), addresses.end(), pair.address - 1)) {
      return fail("PelkB EEPROM HEX 地址 0x" + hex_number(base + pair.address - 1) + " 缺少数据低字节");
    }
  }
  return words;
}

}  // namespace pelk
