/*
 * Interprets region bytes by the catalog's descriptor: storage width, implemented bits and erased
 * value. One location test and one fill pattern underlie the trimming, valid-length, padding and
 * snapshot functions, so these agree on what erased means. Where a region has no descriptor,
 * single bytes of 0xFF take the place of erased words. The configuration functions locate a
 * register inside the combined area and merge a requested word with a baseline. No state is kept;
 * each call looks its descriptor up again.
 */
#include "operations/region_data.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "common/text.hpp"

namespace pelk {
namespace {

using Descriptor = std::optional<CatalogRegionInfo>;

std::string upper(std::string_view id) { return text::ascii_uppercase(id); }

bool is_flash_or_eeprom(std::string_view id) { return id == "flash" || id == "eeprom"; }

bool starts_config(std::string_view id) { return id.size() >= 6 && id.substr(0, 6) == "config"; }

// Starts at the last byte so that the first ends up lowest: FF 3F gives 0x3FFF.
std::uint64_t little_endian(ByteView bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) value = value << 8 | bytes[i - 1];
  return value;
}

/// The erased test on one location with the region's descriptor already looked up.
bool location_erased(const Descriptor& info, std::string_view id, ByteView location) {
  if (!info) return std::all_of(location.begin(), location.end(), [](std::uint8_t b) { return b == 0xFF; });
  const std::uint64_t width = info->bytes_per_location;
  // A location of the wrong size, or a width outside 1 to 4, counts as not erased, so data with an
  // unusable descriptor is kept rather than trimmed.
  if (location.size() != width || width < 1 || width > 4) return false;
  const unsigned bits = info->implemented_bits;
  const bool is_userid = id == "userid";
  // The bit count matters only where the mask is applied; "userid" compares the whole value and
  // may have any count.
  if (!is_userid && (bits == 0 || bits > 8 * location.size())) return false;
  const auto value = static_cast<std::uint32_t>(little_endian(location));
  if (is_userid) return value == info->erased_value;
  // Shifting a 32-bit one by 32 is undefined, hence the separate full mask. With 14 bits the mask
  // is 0x3FFF, so a word read as 0xFFFF still matches an erased value of 0x3FFF.
  const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFU : (1U << bits) - 1;
  return (value & mask) == (info->erased_value & mask);
}

// The result is never empty: it is one 0xFF byte or a full location. Callers rely on this when
// they repeat it or take an index modulo its size.
Bytes fill_pattern(const Descriptor& info, std::string_view id) {
  if (!info) return Bytes{0xFF};
  const std::uint64_t width = info->bytes_per_location;
  const unsigned bits = info->implemented_bits;
  if (width < 1 || width > 4) return Bytes{0xFF};
  if (id != "userid" && (bits < 1 || bits > 8 * width)) return Bytes{0xFF};
  Bytes pattern(width);
  // Low byte first, matching the location test: 0x3FFF at width 2 becomes FF 3F.
  for (std::uint64_t i = 0; i < width; ++i) pattern[i] = static_cast<std::uint8_t>(info->erased_value >> (8 * i));
  return pattern;
}

MemoryRegionSnapshot value_snapshot(const CatalogIndexEntry& entry, std::string_view register_id,
                                    std::uint16_t value, std::size_t length) {
  // Only two bytes exist, so the length passed in must not exceed 2; both callers keep to that.
  const Bytes bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  return make_region_snapshot(entry, register_id, ByteView(bytes).first(length));
}

}  // namespace

std::string hex_number(std::uint64_t value, int min_digits) {
  // A 64-bit value needs at most 16 digits plus the terminator. A `min_digits` above 23 would be
  // cut off by the buffer size.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%0*llX", min_digits, static_cast<unsigned long long>(value));
  return buffer;
}

std::string format_crc32_hex(ByteView bytes) { return crc32_hex(bytes); }

MemoryRegionSnapshot make_region_snapshot(const CatalogIndexEntry& entry, std::string_view region_id, ByteView bytes) {
  MemoryRegionSnapshot snapshot;
  snapshot.id = std::string(region_id);
  snapshot.label = upper(region_id);
  snapshot.kind = std::string(region_kind(region_id));
  snapshot.size = bytes.size();
  snapshot.valid_length = valid_data_length(entry, region_id, bytes);
  snapshot.crc32 = format_crc32_hex(bytes);
  snapshot.data = base64_encode(bytes);
  return snapshot;
}

Status decode_region_read(const CatalogIndexEntry& entry, std::string_view region_id, Bytes& bytes,
                          std::uint64_t size) {
  const Descriptor info = region_info(entry, region_id);
  if (info) {
    const std::uint64_t width = info->bytes_per_location;
    // Checked before the buffer is touched, with zero width first because the remainders divide by
    // it.
    if (width == 0 || bytes.size() % width != 0 || size % width != 0) {
      return fail(upper(region_id) + " 读取长度未对齐存储字宽 " + std::to_string(width));
    }
  }
  if (bytes.size() < size) {
    const Bytes pattern = fill_pattern(info, region_id);
    // Passing the current length as the offset continues the pattern where the read stopped. A
    // 4-byte read fitted to 8 at width 2 gains two whole erased words.
    const Bytes tail = copy_ring_bytes(pattern, bytes.size(), 0, size - bytes.size());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
  } else {
    bytes.resize(size);
  }
  return ok_status();
}

std::uint64_t valid_data_length(const CatalogIndexEntry& entry, std::string_view region_id, ByteView bytes) {
  const Descriptor info = region_info(entry, region_id);
  if (!info) {
    // Regions such as fuses have no erased tail to discount here, so a 0xFF byte in them counts as
    // data.
    if (!is_flash_or_eeprom(region_id)) return bytes.size();
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0xFF) --end;
    return end;
  }
  const std::uint64_t width = info->bytes_per_location;
  // An image that is not whole locations cannot be stepped through from the end, so its full
  // length is reported instead of an error.
  if (width == 0 || bytes.size() % width != 0) return bytes.size();
  // At width 2 with 14 bits and erased value 0x3FFF, the bytes 12 34 FF 3F give 2: the last word
  // is erased, the one before it is not.
  for (std::uint64_t end = bytes.size(); end > 0; end -= width) {
    if (!location_erased(info, region_id, bytes.subspan(end - width, width))) return end;
  }
  return 0;
}

bool is_erased_location(const CatalogIndexEntry& entry, std::string_view region_id, ByteView location) {
  return location_erased(region_info(entry, region_id), region_id, location);
}

Bytes erased_fill_bytes(const CatalogIndexEntry& entry, std::string_view region_id) {
  return fill_pattern(region_info(entry, region_id), region_id);
}

Bytes copy_ring_bytes(ByteView pattern, std::uint64_t offset, std::uint64_t start, std::uint64_t end) {
  if (start >= end || pattern.empty()) return {};
  Bytes out(end - start);
  const std::uint64_t n = pattern.size();
  // Both terms are reduced before they are added, so large offsets cannot overflow the sum. The
  // empty pattern has already returned, which keeps the divisor above zero.
  std::uint64_t at = (start % n + offset % n) % n;
  for (auto& byte : out) {
    byte = pattern[at];
    if (++at == n) at = 0;
  }
  return out;
}

Result<std::optional<std::pair<std::uint64_t, Bytes>>> trim_erased_edges(const CatalogIndexEntry& entry,
                                                                         std::string_view region_id, ByteView bytes) {
  using Trimmed = std::optional<std::pair<std::uint64_t, Bytes>>;
  const Descriptor info = region_info(entry, region_id);
  std::uint64_t width = 1;
  if (info) {
    width = info->bytes_per_location;
    if (width == 0 || bytes.size() % width != 0) {
      return fail(upper(region_id) + " 数据长度未对齐存储字宽 " + std::to_string(width));
    }
  }
  // Takes a byte position that must have a whole location behind it; the length check above and
  // steps of one width ensure that.
  const auto erased = [&](std::uint64_t at) {
    const ByteView location = bytes.subspan(at, width);
    return info ? location_erased(info, region_id, location) : location[0] == 0xFF;
  };
  // Only the edges go; erased locations between data stay. Without a descriptor, FF FF 12 FF 34 FF
  // yields offset 2 and the bytes 12 FF 34.
  std::uint64_t begin = 0;
  while (begin < bytes.size() && erased(begin)) begin += width;
  std::uint64_t end = bytes.size();
  while (end > begin && erased(end - width)) end -= width;
  // The first loop ran to the end, so the whole image was erased or empty.
  if (begin == end) return Trimmed{};
  return Trimmed{std::pair{begin, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(end))}};
}

Status check_region_alignment(const CatalogIndexEntry& entry, std::string_view region_id, std::uint64_t start,
                              std::uint64_t length) {
  const Descriptor info = region_info(entry, region_id);
  if (!info) return ok_status();
  const std::uint64_t width = info->bytes_per_location;
  if (width == 0 || start % width != 0 || length % width != 0) {
    return fail(upper(region_id) + " 地址或长度未对齐存储字宽 " + std::to_string(width));
  }
  return ok_status();
}

Status mask_pic_flash_words(const CatalogIndexEntry& entry, std::string_view region_id, Bytes& bytes) {
  if (entry.platform != "pic" || region_id != "flash") return ok_status();
  const Descriptor info = region_info(entry, region_id);
  if (!info) return fail("PelkB " + std::string(region_id) + " 区域定义缺失");
  const unsigned bits = info->implemented_bits;
  // These limits make the loop below valid: an even length keeps `i + 1` in range, and at most 16
  // bits keeps the mask within one word.
  if (bytes.size() % 2 != 0 || info->bytes_per_location != 2 || bits < 1 || bits > 16) {
    return fail("PelkB " + std::string(region_id) + " 字宽或实现位数定义无效");
  }
  const auto mask = static_cast<std::uint16_t>((1U << bits) - 1);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // With 14 implemented bits, the bytes FF FF become FF 3F.
    const auto word = static_cast<std::uint16_t>((bytes[i] | bytes[i + 1] << 8) & mask);
    bytes[i] = static_cast<std::uint8_t>(word);
    bytes[i + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  return ok_status();
}

bool is_pic_config_region(std::string_view platform, std::string_view region_id) {
  return platform == "pic" && starts_config(region_id);
}

std::optional<std::uint64_t> config_region_offset(const CatalogIndexEntry& entry, std::string_view region_id) {
  if (!is_pic_config_region(entry.platform, region_id)) return std::nullopt;
  // These two ids get offset 0 without a catalog search, even if the entry does not list them.
  if (region_id == "config" || region_id == "config1") return 0;
  std::uint64_t offset = 0;
  // Offsets follow the order of the entry's region list. If config1 and config2 are listed first,
  // with 2 bytes each, config2 is at 2 and a following config3 at 4.
  for (const auto& region : entry.regions) {
    if (!starts_config(region.id)) continue;
    if (region.id == region_id) return offset;
    // The sum stays at the largest value instead of wrapping, so an oversized entry cannot produce
    // a small, plausible offset.
    offset = region.size > std::numeric_limits<std::uint64_t>::max() - offset
                 ? std::numeric_limits<std::uint64_t>::max()
                 : offset + region.size;
  }
  return std::nullopt;
}

std::uint16_t merge_config_word(const CatalogIndexEntry& entry, const std::vector<ConfigRegisterMasks>& registers,
                                std::uint64_t offset, std::uint16_t requested, std::uint16_t baseline) {
  // A register that has no offset compares unequal to every number and is passed over; the first
  // match wins.
  const auto reg = std::find_if(registers.begin(), registers.end(), [&](const ConfigRegisterMasks& r) {
    return config_region_offset(entry, r.register_id) == offset;
  });
  if (reg == registers.end()) return requested;
  std::uint32_t word_mask = 0xFFFF;
  if (const Descriptor info = region_info(entry, "config")) {
    const unsigned bits = std::min<unsigned>(info->implemented_bits, 16);
    // A bit count of 0, or of 16 and more, leaves the full 16-bit mask in place.
    if (bits >= 1 && bits <= 15) word_mask = (1U << bits) - 1;
  }
  const std::uint32_t implemented = reg->implemented_mask ? word_mask & *reg->implemented_mask : word_mask;
  // Take a 14-bit area, implemented mask 0x31FF, calibration mask 0x3000, request 0x01A4 and
  // baseline 0x2FFF. The unimplemented bits 0x0E00 are set, giving 0x0FA4; the calibration bits
  // then come from the baseline, giving 0x2FA4.
  std::uint32_t word = (word_mask & ~implemented) | (requested & implemented);
  const std::uint32_t calibration = reg->bg_mask & word_mask;
  // Applied last so that the baseline overrides both the request and the bits forced to 1.
  if (calibration != 0) word = (word & ~calibration) | (baseline & calibration);
  return static_cast<std::uint16_t>(word);
}

MemoryRegionSnapshot config_area_value_snapshot(const CatalogIndexEntry& entry, std::string_view register_id,
                                                std::uint16_t value) {
  const std::uint64_t size = region_size(entry, register_id);
  // The cap at 2 protects value_snapshot, which has only two bytes to give, when the catalog lists
  // a larger register.
  return value_snapshot(entry, register_id, value, static_cast<std::size_t>(std::min<std::uint64_t>(size, 2)));
}

MemoryRegionSnapshot config_register_value_snapshot(const CatalogIndexEntry& entry, std::string_view register_id,
                                                    std::uint16_t value) {
  // The width follows the value and not the catalog: 0x62 makes one byte, 0x0100 two.
  return value_snapshot(entry, register_id, value, value < 256 ? 1 : 2);
}

}  // namespace pelk
