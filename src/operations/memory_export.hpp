#pragma once
// The memory views' file saves: one region as read from the chip, exported as a JSON
// document, as its raw bytes or as Intel HEX; and an Intel HEX text the front end composed.
//
// Every file is replaced whole through a flushed temporary file in the target's folder that is
// renamed over it, so a failed save leaves the old file as it was and no half-written file.
//
// Threads: no shared state; called on the command thread, also while a device operation runs.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/region_records.hpp"

namespace pelk {

/// The export document: {"crc32", "data": ["0C", ...], "region", "size"}, pretty-printed with
/// two-space indentation. `crc32` and `size` are the snapshot's own, not recomputed from `data`.
std::string memory_export_json(const MemoryRegionSnapshot& region, ByteView data);

/// Writes the snapshot's bytes to `path` as `format` ("json", "bin" or "hex", exact case).
/// Errors: "导出数据不是有效 Base64" (checked before the format), "不支持的导出格式",
/// "保存 JSON 失败：{}", "保存 BIN 失败：{}", "保存 HEX 失败：{}" with the system's text.
Status export_memory_region(const std::filesystem::path& path, const MemoryRegionSnapshot& region,
                            std::string_view format);

/// Writes `contents` to `path` unchanged (no syntax check, no line-end conversion);
/// "保存 HEX 失败：{}" with the system's text.
Status save_intel_hex_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace pelk
