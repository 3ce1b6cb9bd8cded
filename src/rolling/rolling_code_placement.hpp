#pragma once
// Placing a rolling-code value in chip memory: the catalog region of the profile's memory,
// the bytes that go there and their offset in the region image, and the checks that they may
// go there (writable region, inside its range, clear of factory OSCCAL words).
//
// On PelkB (platform "pic") devices flash and USERID are word regions: every payload byte
// becomes one 16-bit word, either a RETLW instruction returning the byte (0x0800 | b on a
// 12-bit core, 0x3400 | b on a 14-bit core) or the raw byte; words are stored low byte first.
// Everything else is placed byte for byte.
//
// Addresses are locations in the region's own unit (bytes or words); byte offsets into a
// region image are location offsets × bytes per location.
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "rolling/rolling_code_records.hpp"
#include "rolling/rolling_code_values.hpp"

namespace pelk {

/// One value placed in chip memory. Only the allocation is ever written as JSON.
struct RollingCodePlacement {
  RollingCodeAllocation allocation;
  Bytes storage;                  ///< the bytes written into the region, in address order
  std::uint64_t byte_offset = 0;  ///< of the first storage byte from the start of the region image

  bool operator==(const RollingCodePlacement&) const = default;
};

/// The first writable region, in catalog order, whose id is `memory`. Failures:
/// "滚码目标存储区必须是 Flash、EEPROM 或 USERID" (not exactly flash, eeprom or userid),
/// "USERID 滚码仅支持 PelkB 器件" (userid off platform "pic"),
/// "当前器件没有可写的 {} 区域" (the memory in ASCII upper case).
Result<CatalogRegionInfo> select_rolling_code_region(const CatalogIndexEntry& entry, std::string_view memory);

/// Places `value` by the profile's memory, start address, encoding and PelkB flash mode.
/// Besides the texts of select_rolling_code_region, render_rolling_code_value,
/// check_rolling_code_raw_value and check_osccal_overlap: "滚码起始地址低于当前存储区范围",
/// "滚码有效载荷必须为 1-256 字节", "当前存储区不支持按字节写入滚码",
/// "PelkB Flash / USERID 字宽定义无效", "PelkB USERID 仅支持原始数据访问方式",
/// "滚码超出 {} 地址范围" (the memory in ASCII upper case).
Result<RollingCodePlacement> encode_rolling_code_storage(const CatalogIndexEntry& entry,
                                                         const RollingCodeProfile& profile, RollingValue value);

/// Whether a PelkB flash write mode may be used: "retlw" always, "raw" only on devices whose
/// program memory can be read back ("当前型号尚未支持原始数据 Flash 滚码，请使用 RETLW"); any
/// other text (case matters) "PelkB Flash 滚码写入方式无效".
Status check_rolling_code_raw_value(bool supports_program_memory_read, std::string_view pic_flash_mode);

/// "滚码地址溢出" when start + count overflows 64 bits (any memory); for "flash" only,
/// "滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址" when a listed word address lies in
/// [start, start + count).
Status check_osccal_overlap(std::span<const std::uint64_t> osccal_word_addresses, std::string_view memory,
                            std::uint64_t start, std::uint64_t count);

}  // namespace pelk
