/*
 * Turns one rolling value into the bytes and byte offset a region image needs, or into an error
 * text. encode_rolling_code_storage drives the rest: it picks the region, renders the payload,
 * widens it to words or passes it through, then checks the addresses and fills the allocation
 * record. The order of the address checks matters, because the range test relies on the overflow
 * test before it. No state is kept between calls.
 */
#include "rolling/rolling_code_placement.hpp"

#include <limits>
#include <string>
#include <utility>

#include "common/text.hpp"

namespace pelk {
namespace {

// Counted in payload bytes, before words are formed, so the word path can yield up to 512 storage
// bytes.
constexpr std::size_t kMaxPayload = 256;
// The low eight bits of both opcodes are zero, so ORing in a payload byte keeps the byte intact.
constexpr std::uint16_t kRetlw12Bit = 0x0800;
constexpr std::uint16_t kRetlw14Bit = 0x3400;

constexpr const char* kWordLayoutInvalid = "PelkB Flash / USERID 字宽定义无效";

// EEPROM on the same platform is left out and takes the byte path.
bool is_word_memory(const CatalogIndexEntry& entry, std::string_view memory) {
  return entry.platform == "pic" && (memory == "flash" || memory == "userid");
}

// The storage of the byte path: the payload as it is.
Result<Bytes> byte_storage(const CatalogRegionInfo& region, const Bytes& payload) {
  if (region.address_unit != "byte" || region.bytes_per_location != 1) return fail("当前存储区不支持按字节写入滚码");
  return payload;
}

// The word every payload byte is ORed into: a RETLW opcode, or 0 for raw data.
Result<std::uint16_t> word_base(const CatalogIndexEntry& entry, const CatalogRegionInfo& region,
                                const RollingCodeProfile& profile) {
  // USERID returns before the width and read-back checks below, so neither applies to it.
  if (profile.memory == "userid") {
    if (profile.pic_flash_mode != "raw") return fail("PelkB USERID 仅支持原始数据访问方式");
    return std::uint16_t{0};
  }
  // The width is tested before the mode, so raw data also needs a 12-bit or 14-bit region.
  if (region.implemented_bits != 12 && region.implemented_bits != 14) return fail(kWordLayoutInvalid);
  PELK_TRY_STATUS(check_rolling_code_raw_value(entry.supports_program_memory_read, profile.pic_flash_mode));
  if (profile.pic_flash_mode == "raw") return std::uint16_t{0};
  return region.implemented_bits == 12 ? kRetlw12Bit : kRetlw14Bit;
}

// The storage of the word path: one little-endian word per payload byte.
Result<Bytes> word_storage(const CatalogIndexEntry& entry, const CatalogRegionInfo& region,
                           const RollingCodeProfile& profile, const Bytes& payload) {
  if (region.address_unit != "word" || region.bytes_per_location != 2) return fail(kWordLayoutInvalid);
  auto base = word_base(entry, region, profile);
  if (!base) return std::move(base).take_error();
  Bytes storage;
  storage.reserve(payload.size() * 2);
  for (std::uint8_t byte : payload) {
    // On a 14-bit region in RETLW mode, byte 0x5A gives 0x3400 | 0x5A = 0x345A, stored as 5A 34.
    const auto word = static_cast<std::uint16_t>(*base | byte);
    storage.push_back(static_cast<std::uint8_t>(word & 0xFF));
    storage.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return storage;
}

RollingCodeAllocation allocation_of(const RollingCodeProfile& profile, RollingValue value,
                                    const RenderedRollingCodeValue& rendered, const Bytes& storage,
                                    const char* address_unit) {
  RollingCodeAllocation allocation;
  allocation.profile_id = profile.id;
  allocation.revision = profile.revision;
  allocation.value = rolling_value_decimal(value);
  allocation.display_value = rendered.display_text;
  allocation.payload_hex = hex_bytes_text(rendered.payload);
  allocation.storage_hex = hex_bytes_text(storage);
  allocation.memory = profile.memory;
  allocation.address_unit = address_unit;
  allocation.start_address = profile.start_address;
  // One payload byte fills one location in both layouts, so this holds even where the storage is
  // twice as long.
  allocation.location_count = rendered.payload.size();
  return allocation;
}

}  // namespace

Result<CatalogRegionInfo> select_rolling_code_region(const CatalogIndexEntry& entry, std::string_view memory) {
  if (memory != "flash" && memory != "eeprom" && memory != "userid") {
    return fail("滚码目标存储区必须是 Flash、EEPROM 或 USERID");
  }
  if (memory == "userid" && entry.platform != "pic") return fail("USERID 滚码仅支持 PelkB 器件");
  for (const CatalogRegionInfo& region : entry.regions) {
    // A read-only region with the same id is passed over and the search goes on.
    if (region.id == memory && region.writable) return region;
  }
  return fail("当前器件没有可写的 " + text::ascii_uppercase(memory) + " 区域");
}

Result<RollingCodePlacement> encode_rolling_code_storage(const CatalogIndexEntry& entry,
                                                         const RollingCodeProfile& profile, RollingValue value) {
  auto region = select_rolling_code_region(entry, profile.memory);
  if (!region) return std::move(region).take_error();
  // Must precede the subtraction, which is unsigned and would wrap to a huge offset.
  if (profile.start_address < region->start_address) return fail("滚码起始地址低于当前存储区范围");
  const std::uint64_t offset = profile.start_address - region->start_address;

  auto rendered = render_rolling_code_value(profile.encoding, value);
  if (!rendered) return std::move(rendered).take_error();
  const Bytes& payload = rendered->payload;
  if (payload.empty() || payload.size() > kMaxPayload) return fail("滚码有效载荷必须为 1-256 字节");

  const bool words = is_word_memory(entry, profile.memory);
  auto storage = words ? word_storage(entry, *region, profile, payload) : byte_storage(*region, payload);
  if (!storage) return std::move(storage).take_error();

  const std::uint64_t count = payload.size();
  // Has to run before the range test, because it refuses a start plus count that would overflow.
  PELK_TRY_STATUS(check_osccal_overlap(entry.osccal_word_addresses, profile.memory, profile.start_address, count));
  // Cannot overflow: the start address plus the count fits 64 bits and offset ≤ start.
  if (offset + count > region->location_count) {
    return fail("滚码超出 " + text::ascii_uppercase(profile.memory) + " 地址范围");
  }

  RollingCodePlacement placement;
  // Reads the storage for its hex text, so it must come before the move below.
  placement.allocation = allocation_of(profile, value, *rendered, *storage, words ? "word" : "byte");
  placement.storage = std::move(*storage);
  // With a word region starting at 0x10 and a profile starting at 0x14, the offset is 4 locations,
  // so 8 bytes.
  placement.byte_offset = offset * region->bytes_per_location;
  return placement;
}

Status check_rolling_code_raw_value(bool supports_program_memory_read, std::string_view pic_flash_mode) {
  if (pic_flash_mode == "retlw") return ok_status();
  if (pic_flash_mode != "raw") return fail("PelkB Flash 滚码写入方式无效");
  if (!supports_program_memory_read) return fail("当前型号尚未支持原始数据 Flash 滚码，请使用 RETLW");
  return ok_status();
}

Status check_osccal_overlap(std::span<const std::uint64_t> osccal_word_addresses, std::string_view memory,
                            std::uint64_t start, std::uint64_t count) {
  // Compared by subtraction so the test itself cannot wrap; once it passes, `start + count` below
  // is exact.
  if (count > std::numeric_limits<std::uint64_t>::max() - start) return fail("滚码地址溢出");
  if (memory != "flash") return ok_status();
  for (std::uint64_t address : osccal_word_addresses) {
    if (address >= start && address < start + count) {
      return fail("滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址");
    }
  }
  return ok_status();
}

}  // namespace pelk
