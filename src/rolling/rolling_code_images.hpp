#pragma once
// Rolling-code HEX images: the region of the rolling memory rebuilt as an Intel HEX file in
// which the rolling-code bytes stand in place of the firmware bytes at their locations.
//
// - The write image (programming run): the firmware image of the rolling memory with the
//   allocated value laid over it.
// - The base image (offline recording, where the programmer writes every chip's value itself):
//   the firmware image with erased-value placeholders at the rolling-code locations (flash) or
//   without those locations (EEPROM and USERID), plus a separate write image that holds only the
//   first value's bytes.
//
// Addresses are byte offsets from the start of the region image, those of the prepared region
// files and of the placement's byte offset, so rolling-code byte k lands at byte_offset + k.
//
// Runs on the calling operation's worker thread, inside its temporary directory; no locks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/result.hpp"
#include "operations/region_images.hpp"
#include "rolling/rolling_code_placement.hpp"
#include "rolling/rolling_code_planning.hpp"

namespace pelk {

/// Source id and name of the images a programming run writes.
inline constexpr const char* kRollingWriteSourceId = "rolling-code";
inline constexpr const char* kRollingWriteSourceName = "rolling-code.hex";
/// Source id and name of the base image of the offline recording.
inline constexpr const char* kRollingBaseSourceId = "rolling-code-base";
inline constexpr const char* kRollingBaseSourceName = "rolling-code-base.hex";

/// The firmware bytes of the prepared list's element `index` (none, or past the end: the empty
/// map), read from its Intel HEX file; an address given twice keeps its later byte.
/// "读取固件文件失败：{}" when the file cannot be read, the HEX reader's texts when it is not
/// valid Intel HEX.
Result<ByteAddressMap> load_prepared_region_map(const std::vector<PreparedRegion>& prepared,
                                                std::optional<std::size_t> index);

/// Intel HEX of the map: every run of consecutive addresses written on its own (a run at or
/// above 64 KiB starts with its own extended address record), one end record after the last.
/// An empty map gives only the end record.
std::string address_map_to_hex(const ByteAddressMap& map);

/// Writes the map (never empty) to `file` as Intel HEX and describes it as a prepared region of
/// `memory`: from the lowest to the highest address, the gaps filled with the memory's erased
/// pattern on the grid of absolute addresses. "准备{memory}临时 HEX 失败：{system text}".
Result<PreparedRegion> write_rolling_code_hex(const CatalogIndexEntry& entry, std::string_view memory,
                                              std::string_view source_id, std::string_view source_name,
                                              const ByteAddressMap& map, const std::filesystem::path& file);

/// The programming run's image: the prepared firmware of the placement's memory with the
/// storage laid over it, written to `file`. It replaces the first element of that memory in
/// `prepared`, or is appended when there is none. On failure the list is unchanged.
Status build_rolling_code_write_image(const CatalogIndexEntry& entry, const RollingCodePlacement& placement,
                                      std::vector<PreparedRegion>& prepared, const std::filesystem::path& file);

/// The offline recording's images: the base image (to `base_file`; it replaces or joins the
/// element of the placement's memory, which is removed instead when nothing is left of it) and
/// the write image of the first value alone (to `write_file`). Besides the texts above:
/// "Flash 擦除值字宽无效", "Flash 滚码占位长度与编码长度不匹配", "准备滚码写入 HEX 失败：{}", the
/// region selection texts. Both files are written before the list changes, so on failure the
/// list is unchanged.
Status build_rolling_code_base_image(const CatalogIndexEntry& entry, std::vector<PreparedRegion>& prepared,
                                     const RollingCodePlacement& placement, const std::filesystem::path& base_file,
                                     const std::filesystem::path& write_file);

}  // namespace pelk
