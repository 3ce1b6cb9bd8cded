#pragma once
// The meaning of region bytes: snapshots of read regions, fitting a read to the region's size,
// erased locations and valid lengths, the erased fill pattern, the shape checks of firmware
// images, and the layout of the PIC configuration area. Everything is driven by the catalog
// entry's region descriptors; word regions of the PIC-type chips hold 2 bytes per location,
// little-endian. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/region_records.hpp"

namespace pelk {

/// The snapshot of one region's bytes: id, upper-cased label, kind, size (of the bytes given),
/// valid length, CRC-32 text and Base64 data.
MemoryRegionSnapshot make_region_snapshot(const CatalogIndexEntry& entry, std::string_view region_id, ByteView bytes);

/// Fits what the tool read to `size`: pads with the erased pattern (continuing the location
/// grid) or cuts. Fails with "{ID} 读取长度未对齐存储字宽 {w}" when the read or the size is not
/// a whole number of locations; the bytes are then unchanged.
Status decode_region_read(const CatalogIndexEntry& entry, std::string_view region_id, Bytes& bytes,
                          std::uint64_t size);

/// The length without trailing erased locations.
std::uint64_t valid_data_length(const CatalogIndexEntry& entry, std::string_view region_id, ByteView bytes);

/// Whether one location's bytes hold the region's erased value (only the implemented bits
/// count, except on "userid" where all bits do).
bool is_erased_location(const CatalogIndexEntry& entry, std::string_view region_id, ByteView location);

/// The erased value of one location as bytes (0xFF without a usable descriptor).
Bytes erased_fill_bytes(const CatalogIndexEntry& entry, std::string_view region_id);

/// end - start bytes of the pattern repeated: byte i is pattern[(start + i + offset) % size].
/// The pattern must not be empty.
Bytes copy_ring_bytes(ByteView pattern, std::uint64_t offset, std::uint64_t start, std::uint64_t end);

/// CRC-32 (IEEE 802.3) as 8 upper-case hexadecimal digits.
std::string format_crc32_hex(ByteView bytes);

/// The image without its leading and trailing erased locations: the byte offset of the first
/// kept location and the kept bytes, or none when nothing is left. Fails with
/// "{ID} 数据长度未对齐存储字宽 {w}" when the image is not a whole number of locations.
Result<std::optional<std::pair<std::uint64_t, Bytes>>> trim_erased_edges(const CatalogIndexEntry& entry,
                                                                         std::string_view region_id, ByteView bytes);

/// Start and length must be whole locations of a described region, else
/// "{ID} 地址或长度未对齐存储字宽 {w}".
Status check_region_alignment(const CatalogIndexEntry& entry, std::string_view region_id, std::uint64_t start,
                              std::uint64_t length);

/// On a PelkB flash image, clears every word's bits above the implemented ones. Fails with
/// "PelkB {} 区域定义缺失" or "PelkB {} 字宽或实现位数定义无效". Any other image: unchanged.
Status mask_pic_flash_words(const CatalogIndexEntry& entry, std::string_view region_id, Bytes& bytes);

/// A region of the PIC configuration area: platform "pic" and an id of six or more bytes
/// starting with "config".
bool is_pic_config_region(std::string_view platform, std::string_view region_id);

/// The byte offset of a configuration region inside the whole configuration area ("config"
/// and "config1" at 0, others after the sizes of the configuration regions before them).
std::optional<std::uint64_t> config_region_offset(const CatalogIndexEntry& entry, std::string_view region_id);

/// The masks of one configuration register that the merge of a configuration word needs: the
/// implemented mask, and the raw masks of the register's fields named "bg" ORed (both from the
/// catalog index's `RegisterProtection`, see `config_register_masks`).
struct ConfigRegisterMasks {
  std::string register_id;
  std::optional<std::uint32_t> implemented_mask;
  std::uint32_t bg_mask = 0;
};

/// One 16-bit word of the PIC configuration area as it is to be written: the register at
/// `offset` keeps bits it does not implement at 1 and its "bg" (band-gap calibration) bits from
/// the baseline; bits outside the area's word width are 0. A word with no register at `offset`
/// is written as requested.
std::uint16_t merge_config_word(const CatalogIndexEntry& entry, const std::vector<ConfigRegisterMasks>& registers,
                                std::uint64_t offset, std::uint16_t requested, std::uint16_t baseline);

/// The snapshot of a value written into the whole PIC configuration area: the first
/// region_size(register) bytes (1 or 2) of the value, little-endian.
MemoryRegionSnapshot config_area_value_snapshot(const CatalogIndexEntry& entry, std::string_view register_id,
                                                std::uint16_t value);

/// The snapshot of a value written into one configuration register (AVR fuses and the like):
/// one byte below 256, else two, little-endian.
MemoryRegionSnapshot config_register_value_snapshot(const CatalogIndexEntry& entry, std::string_view register_id,
                                                    std::uint16_t value);

/// A value as messages show it: upper-case hexadecimal, zero-padded to at least `min_digits`
/// (addresses have no leading zeros; chip ids show four digits).
std::string hex_number(std::uint64_t value, int min_digits = 1);

}  // namespace pelk
