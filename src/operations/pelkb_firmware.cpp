#include "operations/pelkb_firmware.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_lookup.hpp"
#include "common/text.hpp"
#include "operations/region_builders.hpp"
#include "operations/region_data.hpp"

namespace pelk {
namespace {

constexpr const char* kNoData = "固件文件中没有有效数据";

bool is_single_region(std::string_view assignment) { return assignment == "flash" || assignment == "eeprom"; }

/// One region, alone; nothing built is a file without data.
Result<InspectedRegions> single_answer(Result<std::optional<FirmwareRegion>> built) {
  if (!built) return std::move(built).take_error();
  if (!*built) return fail(kNoData);
  return InspectedRegions{{std::move(**built)}, false};
}

Result<InspectedRegions> inspect_bin(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                     ByteView content) {
  if (request.assignment == "auto") return InspectedRegions{{}, true};
  if (!is_single_region(request.assignment)) return fail("PelkB CONFIG 文件必须使用 Intel HEX 格式");
  return single_answer(region_from_bytes(entry, request, request.assignment, content));
}

/// The whole file into the assigned region. A file that starts at the region's HEX base is
/// taken relative to it (an EEPROM file then in the word layout); one with bytes below a
/// non-zero base holds plain region addresses.
Result<InspectedRegions> inspect_single_region(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                               std::vector<HexPair> pairs) {
  const std::string& id = request.assignment;
  const auto info = region_info(entry, id);
  if (!info) return fail("当前器件没有 " + text::ascii_uppercase(id) + " 区域");
  const std::uint64_t base = pelkb_hex_base(entry, *info);
  const bool relative =
      std::all_of(pairs.begin(), pairs.end(), [&](const HexPair& pair) { return pair.address >= base; });
  const std::uint64_t shift = relative ? base : 0;
  for (auto& pair : pairs) pair.address -= shift;
  if (id == "eeprom" && relative) {
    for (const auto& pair : pairs) {
      if (pair.address >= 2 * info->size) {
        return fail("EEPROM HEX 地址 0x" + hex_number(base + pair.address) + " 超出当前器件容量");
      }
    }
    auto words = pelkb_eeprom_words(pairs, base);
    if (!words) return std::move(words).take_error();
    pairs = std::move(*words);
  }
  return single_answer(region_from_pairs(entry, request, id, pairs));
}

/// Moves the pairs inside [begin, end) out of `unclaimed`, relative to `begin`, in order.
std::vector<HexPair> claim_range(std::vector<HexPair>& unclaimed, std::uint64_t begin, std::uint64_t end) {
  std::vector<HexPair> claimed;
  std::vector<HexPair> rest;
  for (const auto& pair : unclaimed) {
    if (pair.address >= begin && pair.address < end) {
      claimed.push_back({pair.address - begin, pair.value});
    } else {
      rest.push_back(pair);
    }
  }
  unclaimed = std::move(rest);
  return claimed;
}

/// Every region but flash takes the bytes of its HEX range (catalog order, first claim wins);
/// what is left is flash and must lie within it.
Result<InspectedRegions> inspect_split(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                       std::vector<HexPair> unclaimed) {
  std::vector<FirmwareRegion> regions;
  for (const auto& info : entry.regions) {
    if (info.id == "chipid" || info.id == "flash" || info.size == 0) continue;
    const std::uint64_t base = pelkb_hex_base(entry, info);
    const bool eeprom = info.id == "eeprom";
    std::vector<HexPair> pairs = claim_range(unclaimed, base, base + (eeprom ? 2 * info.size : info.size));
    if (eeprom) {
      auto words = pelkb_eeprom_words(pairs, base);
      if (!words) return std::move(words).take_error();
      pairs = std::move(*words);
    }
    auto built = region_from_pairs(entry, request, info.id, pairs);
    if (!built) return std::move(built).take_error();
    if (*built) regions.push_back(std::move(**built));
  }
  for (const auto& pair : unclaimed) {
    if (pair.address >= entry.flash_size) {
      return fail("PelkB 固件地址 0x" + hex_number(pair.address) + " 不属于当前器件的有效存储区");
    }
  }
  auto flash = region_from_pairs(entry, request, "flash", unclaimed);
  if (!flash) return std::move(flash).take_error();
  if (*flash) regions.insert(regions.begin(), std::move(**flash));
  // A plain flash image may be meant for another memory: the user says which.
  if (regions.size() == 1 && regions.front().id == "flash") return InspectedRegions{{}, true};
  return InspectedRegions{std::move(regions), false};
}

}  // namespace

std::uint64_t pelkb_hex_base(const CatalogIndexEntry& entry, const CatalogRegionInfo& region) {
  if (region.address_unit == "word") return region.start_address * region.bytes_per_location;
  if (region.id == "eeprom") {
    const auto flash = region_info(entry, "flash");
    return region.start_address * (flash ? flash->bytes_per_location : 2);
  }
  return region.start_address;
}

Result<InspectedRegions> inspect_pelkb_firmware(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                                FirmwareFormat format, ByteView content) {
  switch (format) {
    case FirmwareFormat::Elf:
      return fail("Pelk0/Pelk1/Pelk2 PelkB 固件暂不支持 ELF，请使用 Intel HEX 或 BIN");
    case FirmwareFormat::Bin: return inspect_bin(entry, request, content);
    case FirmwareFormat::Hex: break;
  }
  auto pairs = sorted_hex_pairs(content);
  if (!pairs) return std::move(pairs).take_error();
  if (pairs->empty()) return fail("Intel HEX 中没有有效数据");
  if (is_single_region(request.assignment)) return inspect_single_region(entry, request, std::move(*pairs));
  return inspect_split(entry, request, std::move(*pairs));
}

}  // namespace pelk
