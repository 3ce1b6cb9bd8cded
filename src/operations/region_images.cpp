/*
 * Turns the enabled regions of a request into files for the programming tool and builds the
 * arguments that refer to them. Each region passes through one chain: decode, shape and check the
 * bytes, describe them anew, write the file, and only then hand the bytes to the result. The
 * choice between HEX and raw files is made by region id in one predicate, which file names, file
 * contents and write arguments all consult, so they stay in step. The remaining functions order,
 * name and reference the prepared regions.
 */
#include "operations/region_images.hpp"

#include <iterator>
#include <limits>
#include <optional>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/file_io.hpp"
#include "operations/intel_hex.hpp"
#include "operations/region_data.hpp"
#include "programmer/command_line.hpp"

namespace pelk {
namespace {

bool is_flash_or_eeprom(std::string_view id) { return id == "flash" || id == "eeprom"; }

/// The request's image bytes and where they start, as they are shaped for the tool.
struct RegionImage {
  std::uint64_t start = 0;
  Bytes bytes;
};

/// Flash and EEPROM images lose their erased edges; nothing left is an empty image.
Status trim_edges(const CatalogIndexEntry& entry, std::string_view id, RegionImage& image) {
  // Other regions keep every byte, since a value such as 0xFF may be exactly what is to be written
  // there.
  if (!is_flash_or_eeprom(id)) return ok_status();
  auto trimmed = trim_erased_edges(entry, id, image.bytes);
  if (!trimmed) return std::move(trimmed).take_error();
  if (!*trimmed) return fail(std::string(id) + " 固件区域没有有效数据");
  // The start moves with the removed bytes: an image at 0 with 16 erased bytes in front now starts
  // at 16, and the data keeps its place in the chip.
  image.start += (*trimmed)->first;
  image.bytes = std::move((*trimmed)->second);
  return ok_status();
}

/// The factory OSCCAL words that a flash image covers wholly keep the erased value, so that
/// programming never changes the chip's calibration.
void keep_osccal_words(const CatalogIndexEntry& entry, std::string_view id, RegionImage& image) {
  if (id != "flash") return;
  const Bytes fill = erased_fill_bytes(entry, id);
  const std::uint64_t size = image.bytes.size();
  for (const std::uint64_t word : entry.osccal_word_addresses) {
    // Word addresses whose doubled byte address would overflow are skipped.
    if (word > std::numeric_limits<std::uint64_t>::max() / 2) continue;
    const std::uint64_t at = 2 * word;  // byte address of the word's low byte
    // The order of the tests matters: each subtraction is reached only once it cannot wrap. For
    // word 0x3FF the byte address is 0x7FE; an image at 0x700 of 0x100 bytes covers it at offset
    // 0xFE, the last position where both bytes fit.
    if (at < image.start || size < 2 || at - image.start > size - 2) continue;
    const std::uint64_t offset = at - image.start;
    // The remainder lets a one-byte fill pattern serve both bytes of the word.
    for (std::uint64_t i = 0; i < 2; ++i) image.bytes[offset + i] = fill[i % fill.size()];
  }
}

Status check_range(const CatalogIndexEntry& entry, std::string_view id, const RegionImage& image) {
  const std::uint64_t count = image.bytes.size();
  // Rules out a wrapped sum before the next line adds start and count; otherwise a huge start
  // could pass as a small end address.
  if (image.start > std::numeric_limits<std::uint64_t>::max() - count) return fail(std::string(id) + " 固件地址溢出");
  if (count == 0 || image.start + count > region_size(entry, id)) return fail(std::string(id) + " 固件数据长度无效");
  return ok_status();
}

/// The request's region checked and shaped: decoded, trimmed, masked, aligned, calibration
/// words kept, within the region.
Result<RegionImage> shape_region_image(const CatalogIndexEntry& entry, const FirmwareRegion& region) {
  const std::string& id = region.id;
  // The signature is refused even when the chip's catalog entry lists it.
  if (id == "signature" || !lists_region(entry, id)) return fail("不支持操作区域 " + id);
  auto decoded = base64_decode(region.data);
  if (!decoded) return fail(id + " 固件数据不是有效 Base64");
  RegionImage image{region.start_address, std::move(*decoded)};
  // Trimming comes first because it moves the start and changes the length that the alignment
  // check then judges. Masking follows, so the stored words carry no bits beyond the implemented
  // ones.
  PELK_TRY_STATUS(trim_edges(entry, id, image));
  PELK_TRY_STATUS(mask_pic_flash_words(entry, id, image.bytes));
  PELK_TRY_STATUS(check_region_alignment(entry, id, image.start, image.bytes.size()));
  // Placed after trimming, so a calibration word set to the erased value at the image's edge stays
  // in the image and its length does not change.
  keep_osccal_words(entry, id, image);
  // The last check sees the final start and length, and it guarantees at least one byte to the
  // code that describes the region.
  PELK_TRY_STATUS(check_range(entry, id, image));
  return image;
}

/// The request's region described by its final bytes.
FirmwareRegion normalised_region(const FirmwareRegion& request, const RegionImage& image) {
  // Starts from a copy so that fields not set below, such as id, kind and source, carry over. The
  // inclusive end address depends on the image not being empty.
  FirmwareRegion region = request;
  region.start_address = image.start;
  region.size = image.bytes.size();
  region.valid_length = image.bytes.size();
  region.end_address = image.start + image.bytes.size() - 1;
  region.crc32 = format_crc32_hex(image.bytes);
  region.data = base64_encode(image.bytes);
  region.enabled = true;
  return region;
}

/// Intel HEX at the region's start for the HEX regions (flash and EEPROM without records of
/// erased fill), the raw bytes for every other region.
std::string region_file_content(const CatalogIndexEntry& entry, std::string_view id, const RegionImage& image) {
  // "userid" is written as HEX too, but outside flash and EEPROM the skipping of erased fill is
  // off.
  if (!region_file_is_hex(id)) return std::string(image.bytes.begin(), image.bytes.end());
  const Bytes fill = erased_fill_bytes(entry, id);
  return write_intel_hex(image.bytes, image.start, is_flash_or_eeprom(id), fill);
}

Result<PreparedRegion> prepare_region_file(const CatalogIndexEntry& entry, const FirmwareRegion& request,
                                           const std::filesystem::path& dir) {
  auto image = shape_region_image(entry, request);
  if (!image) return std::move(image).take_error();
  // The bytes are left empty for now, because the file content below is still produced from the
  // image; they are moved over once the write has succeeded.
  PreparedRegion prepared{normalised_region(request, *image), dir / region_file_name(request.id), {}};
  const Status written = write_file_atomically(prepared.file, region_file_content(entry, request.id, *image));
  if (!written) return fail("准备 " + request.id + " 数据失败：" + written.error());
  prepared.bytes = std::move(image->bytes);
  return prepared;
}

const std::string& prepared_region_id(const PreparedRegion& prepared) { return prepared.region.id; }

/// The region ids of a list of prepared regions or of references to them, in list order.
template <typename List>
std::vector<std::string> region_names_of(const List& list) {
  std::vector<std::string> names;
  names.reserve(list.size());
  // The loop variable's type makes this work for both lists: a reference wrapper converts to the
  // plain reference it holds.
  for (const PreparedRegion& p : list) names.push_back(p.region.id);
  return names;
}

}  // namespace

Result<std::vector<PreparedRegion>> prepare_region_files(const CatalogIndexEntry& entry,
                                                         const std::vector<FirmwareRegion>& regions,
                                                         const std::filesystem::path& dir) {
  std::vector<PreparedRegion> prepared;
  for (const auto& region : regions) {
    // Disabled regions are passed over before any check, so invalid data in them does not fail the
    // request.
    if (!region.enabled) continue;
    auto one = prepare_region_file(entry, region, dir);
    if (!one) return std::move(one).take_error();
    prepared.push_back(std::move(*one));
  }
  // Reached with an empty list only if nothing was enabled, as a failing region has already
  // returned.
  if (prepared.empty()) return fail(kNoEnabledRegion);
  return prepared;
}

bool region_file_is_hex(std::string_view region_id) {
  return region_id == "flash" || region_id == "eeprom" || region_id == "userid";
}

std::string region_file_name(std::string_view region_id) {
  return std::string(region_id) + (region_file_is_hex(region_id) ? ".hex" : ".bin");
}

int memory_kind_rank(std::string_view region_id) {
  if (region_id == "flash") return 0;
  if (region_id == "eeprom") return 1;
  if (region_id == "efuse") return 2;
  if (region_id == "hfuse") return 3;
  if (region_id == "lfuse") return 4;
  if (region_id == "userid" || region_id == "lock") return 5;
  return 6;
}

// The second argument selects the template overload, which does the stable sort; the call does not
// recurse.
void sort_by_memory_kind(std::vector<PreparedRegion>& list) { sort_by_memory_kind(list, prepared_region_id); }

void sort_by_memory_kind(PreparedRegionRefs& list) { sort_by_memory_kind(list, prepared_region_id); }

void push_region_write_arg(std::vector<std::string>& args, std::string_view region_id,
                           const std::filesystem::path& file, ByteView bytes) {
  if (region_file_is_hex(region_id)) {
    memory_op_arg(args, region_id, MemoryOperation::Write, file, false);
    return;
  }
  // Here the file path is ignored, as the value travels in the argument itself. An "lfuse" region
  // holding the byte 62 is written as 0x62.
  memory_value_arg(args, region_id, region_value_text(bytes));
}

std::string region_value_text(ByteView bytes) {
  std::uint32_t value = 0;
  if (!bytes.empty()) value = bytes[0];
  // The bytes FF 3F give 0x3FFF, while a single byte FF gives 0xFF.
  if (bytes.size() >= 2) value |= static_cast<std::uint32_t>(bytes[1]) << 8;
  return immediate_value_text(value);
}

std::string immediate_value_text(std::uint32_t value) { return "0x" + hex_number(value); }

void append_args(std::vector<std::string>& args, std::vector<std::string> more) {
  // `more` is the function's own copy, so its strings can be moved out without touching a list the
  // caller passed by name.
  args.insert(args.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void prepend_arg(std::vector<std::string>& args, std::string arg) { args.insert(args.begin(), std::move(arg)); }

std::vector<std::string> prepared_region_names(const std::vector<PreparedRegion>& prepared) {
  return region_names_of(prepared);
}

std::vector<std::string> prepared_region_names(const PreparedRegionRefs& prepared) {
  return region_names_of(prepared);
}

PreparedRegionRefs prepared_region_refs(const std::vector<PreparedRegion>& prepared) {
  return PreparedRegionRefs(prepared.begin(), prepared.end());
}

std::vector<FirmwareRegion> clone_firmware_regions(const std::vector<FirmwareRegion>& regions) { return regions; }

std::filesystem::path config_hex_path(const std::filesystem::path& dir) { return dir / "config.hex"; }

}  // namespace pelk
