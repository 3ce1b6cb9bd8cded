/*
 * Turns a rolling-code placement and the prepared firmware into Intel HEX files and updates the
 * region list to match. Both builders find the memory's element, load its file into a map from
 * address to byte, change the map and write the files before they touch the list. The element's
 * index therefore stays valid throughout. Gaps between addresses stay out of the HEX text but are
 * filled in the region's bytes, because those form one continuous block.
 */
#include "rolling/rolling_code_images.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/base64.hpp"
#include "common/file_io.hpp"
#include "operations/intel_hex.hpp"
#include "operations/region_data.hpp"

namespace pelk {
namespace {

/// The first element of the rolling memory, if any.
std::optional<std::size_t> find_rolling_element(const std::vector<PreparedRegion>& prepared, std::string_view memory) {
  // Matches on the region id, which write_rolling_code_hex also sets to the memory name, so a
  // rewritten image is found again by a later search.
  const auto found = std::find_if(prepared.begin(), prepared.end(),
                                  [&](const PreparedRegion& element) { return element.region.id == memory; });
  if (found == prepared.end()) return std::nullopt;
  return static_cast<std::size_t>(found - prepared.begin());
}

/// Puts `region` in place of the element at `index`, or at the end when there is none.
void replace_or_append(std::vector<PreparedRegion>& prepared, std::optional<std::size_t> index, PreparedRegion region) {
  if (index) {
    prepared[*index] = std::move(region);
  } else {
    prepared.push_back(std::move(region));
  }
}

/// `bytes` from `offset` on, over whatever stood there.
void lay_bytes(ByteAddressMap& map, std::uint64_t offset, ByteView bytes) {
  // Assigns rather than inserts, since a plain insert would keep the firmware byte already at the
  // address. Four bytes at offset 16 cover addresses 16 to 19.
  for (std::size_t k = 0; k < bytes.size(); ++k) map.insert_or_assign(offset + k, bytes[k]);
}

/// The storage bytes at their addresses.
void lay_storage(ByteAddressMap& map, const RollingCodePlacement& placement) {
  lay_bytes(map, placement.byte_offset, placement.storage);
}

/// The image data from the lowest to the highest address: the erased pattern by absolute
/// address, the map's bytes over it.
Bytes image_data(const CatalogIndexEntry& entry, std::string_view memory, const ByteAddressMap& map) {
  // Needs a map with at least one entry. Both ends are inclusive: addresses 4 and 9 give a block
  // of 6 bytes, with the byte of address 9 at index 5.
  const std::uint64_t first = map.begin()->first;
  const std::uint64_t last = map.rbegin()->first;
  const Bytes pattern = erased_fill_bytes(entry, memory);
  // The pattern is aligned to address 0, not to the start of the block. With a two-byte pattern
  // and a first address of 5, the block begins with the pattern's second byte.
  Bytes data = copy_ring_bytes(pattern, first, 0, last - first + 1);
  data.resize(last - first + 1, 0xFF);  // only an empty pattern leaves the buffer short
  for (const auto& [address, byte] : map) data[address - first] = byte;
  return data;
}

/// Flash placeholders: each location's erased value, least significant byte first.
Result<Bytes> flash_placeholder(const CatalogIndexEntry& entry, const RollingCodePlacement& placement) {
  auto region = select_rolling_code_region(entry, "flash");
  if (!region) return std::move(region).take_error();
  const std::uint64_t width = region->bytes_per_location;
  // A width of 0 would give no placeholder bytes at all, and the upper limit of 4 keeps the
  // largest shift below at 24 bits.
  if (width < 1 || width > 4) return fail("Flash 擦除值字宽无效");
  Bytes placeholder;
  for (std::uint64_t location = 0; location < placement.allocation.location_count; ++location) {
    for (std::uint64_t b = 0; b < width; ++b) {
      // For a width of 2, an erased value of 0x3FFF becomes the bytes FF 3F.
      placeholder.push_back(static_cast<std::uint8_t>(region->erased_value >> (8 * b)));
    }
  }
  // A shorter placeholder would leave firmware bytes at the last locations, and a longer one would
  // overwrite the data behind them.
  if (placeholder.size() != placement.storage.size()) return fail("Flash 滚码占位长度与编码长度不匹配");
  return placeholder;
}

/// The base map: flash keeps erased placeholders at the rolling-code locations, the other
/// memories leave those locations out.
Status strip_rolling_locations(const CatalogIndexEntry& entry, const RollingCodePlacement& placement,
                               ByteAddressMap& map) {
  if (placement.allocation.memory != "flash") {
    // Erasing by key does nothing for an address the firmware never had. The map may end up empty,
    // which the base image builder handles.
    for (std::size_t k = 0; k < placement.storage.size(); ++k) map.erase(placement.byte_offset + k);
    return ok_status();
  }
  auto placeholder = flash_placeholder(entry, placement);
  if (!placeholder) return std::move(placeholder).take_error();
  lay_bytes(map, placement.byte_offset, *placeholder);
  return ok_status();
}

}  // namespace

Result<ByteAddressMap> load_prepared_region_map(const std::vector<PreparedRegion>& prepared,
                                                std::optional<std::size_t> index) {
  ByteAddressMap map;
  // Without an element the rolling code starts from an empty map, so the image will hold its bytes
  // alone.
  if (!index || *index >= prepared.size()) return map;
  auto content = read_file(prepared[*index].file);
  if (!content) return fail("读取固件文件失败：" + content.error());
  auto hex = parse_intel_hex(std::string_view(*content));
  if (!hex) return std::move(hex).take_error();
  for (const HexPair& pair : hex->pairs) map.insert_or_assign(pair.address, pair.value);
  return map;
}

std::string address_map_to_hex(const ByteAddressMap& map) {
  std::vector<HexBlock> runs;
  for (const auto& [address, value] : map) {
    // A byte joins the last run only when it directly follows that run's end, which works because
    // the map is walked in ascending order. Addresses 0, 1, 2, 8, 9 give a run of 3 bytes at 0 and
    // one of 2 bytes at 8.
    const bool continues = !runs.empty() && runs.back().address + runs.back().bytes.size() == address;
    if (!continues) runs.push_back(HexBlock{address, {}});
    runs.back().bytes.push_back(value);
  }
  return write_intel_hex_blocks(runs);
}

Result<PreparedRegion> write_rolling_code_hex(const CatalogIndexEntry& entry, std::string_view memory,
                                              std::string_view source_id, std::string_view source_name,
                                              const ByteAddressMap& map, const std::filesystem::path& file) {
  const Status written = write_file_atomically(file, address_map_to_hex(map));
  if (!written) return fail("准备" + std::string(memory) + "临时 HEX 失败：" + written.error());

  PreparedRegion prepared;
  prepared.bytes = image_data(entry, memory, map);
  FirmwareRegion& region = prepared.region;
  region.id = std::string(memory);
  region.kind = std::string(memory);
  region.source_id = std::string(source_id);
  region.source_name = std::string(source_name);
  region.start_address = map.begin()->first;
  // The end address is that of the last byte, so the size is end minus start plus one.
  region.end_address = map.rbegin()->first;
  region.size = prepared.bytes.size();
  region.valid_length = valid_data_length(entry, memory, prepared.bytes);
  // The checksum, like the valid length and the base64 data, is taken from the gap-filled bytes
  // and not from the sparse HEX file.
  region.crc32 = format_crc32_hex(prepared.bytes);
  region.data = base64_encode(prepared.bytes);
  region.enabled = true;
  region.dangerous = false;
  prepared.file = file;
  return prepared;
}

Status build_rolling_code_write_image(const CatalogIndexEntry& entry, const RollingCodePlacement& placement,
                                      std::vector<PreparedRegion>& prepared, const std::filesystem::path& file) {
  const std::string& memory = placement.allocation.memory;
  const std::optional<std::size_t> index = find_rolling_element(prepared, memory);
  auto map = load_prepared_region_map(prepared, index);
  if (!map) return std::move(map).take_error();
  // Laid after the firmware is loaded, so the rolling-code bytes win where both have data.
  lay_storage(*map, placement);
  auto image = write_rolling_code_hex(entry, memory, kRollingWriteSourceId, kRollingWriteSourceName, *map, file);
  if (!image) return std::move(image).take_error();
  replace_or_append(prepared, index, std::move(*image));
  return ok_status();
}

Status build_rolling_code_base_image(const CatalogIndexEntry& entry, std::vector<PreparedRegion>& prepared,
                                     const RollingCodePlacement& placement, const std::filesystem::path& base_file,
                                     const std::filesystem::path& write_file) {
  const std::string& memory = placement.allocation.memory;
  const std::optional<std::size_t> index = find_rolling_element(prepared, memory);
  auto base = load_prepared_region_map(prepared, index);
  if (!base) return std::move(base).take_error();
  // Comes before the test for an empty map, because outside flash this step can remove the last
  // bytes.
  PELK_TRY_STATUS(strip_rolling_locations(entry, placement, *base));

  std::optional<PreparedRegion> base_image;
  // An empty map has no first or last address for write_rolling_code_hex to describe, so no base
  // file is written then.
  if (!base->empty()) {
    auto image = write_rolling_code_hex(entry, memory, kRollingBaseSourceId, kRollingBaseSourceName, *base, base_file);
    if (!image) return std::move(image).take_error();
    base_image = std::move(*image);
  }
  // A separate map keeps the firmware bytes out of the write file, which carries only the first
  // value.
  ByteAddressMap value_map;
  lay_storage(value_map, placement);
  const Status written = write_file_atomically(write_file, address_map_to_hex(value_map));
  if (!written) return fail("准备滚码写入 HEX 失败：" + written.error());

  if (base_image) {
    replace_or_append(prepared, index, std::move(*base_image));
  } else if (index) {
    // The firmware held nothing but bytes at the rolling-code locations, for example EEPROM data
    // at 8 to 11 with the value at 8 to 11. Keeping the old element would bring those bytes back
    // into the base. If there was no element either, the list stays as it is.
    prepared.erase(prepared.begin() + static_cast<std::ptrdiff_t>(*index));
  }
  return ok_status();
}

}  // namespace pelk
