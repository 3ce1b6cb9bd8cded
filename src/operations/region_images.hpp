#pragma once
// Region images for programming: the firmware regions a request sends (Base64 images of
// `FirmwareRegion`) turned into the files the programming tool reads, one per enabled region,
// in an operation's temporary directory; the order of memory kinds every multi-region run
// follows; the tool arguments that write one prepared region; and the small list operations
// that verify, program and the offline recording share.
//
// No state. The preparation writes files and runs on the calling operation's worker thread;
// everything else is pure and may be called from any thread.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/region_records.hpp"

namespace pelk {

/// One enabled region, ready for the tool.
struct PreparedRegion {
  /// The request's region, normalised: startAddress moved past the trimmed erased bytes,
  /// size, validLength, endAddress, crc32 and data describing `bytes`, enabled true.
  FirmwareRegion region;
  /// The region's file in the temporary directory ("flash.hex", "lfuse.bin", ...).
  std::filesystem::path file;
  /// The final region bytes, placed at region.start_address (a byte address in the region).
  Bytes bytes;
};

/// References to prepared regions, in some order, without copying them.
using PreparedRegionRefs = std::vector<std::reference_wrapper<const PreparedRegion>>;

inline constexpr const char* kNoEnabledRegion = "没有启用任何固件区域";

/// Turns every enabled region of `regions` (request order; only read) into a file in `dir`
/// and answers them in that order. The first failure ends the preparation with its text
/// ("不支持操作区域 {id}", "{id} 固件数据不是有效 Base64", "{id} 固件区域没有有效数据", the
/// region-data checks' texts, "{id} 固件地址溢出", "{id} 固件数据长度无效",
/// "准备 {id} 数据失败：{system text}"); files already written stay in `dir`. No enabled
/// region: "没有启用任何固件区域".
Result<std::vector<PreparedRegion>> prepare_region_files(const CatalogIndexEntry& entry,
                                                         const std::vector<FirmwareRegion>& regions,
                                                         const std::filesystem::path& dir);

/// Whether the tool reads the region from an Intel HEX file ("flash", "eeprom", "userid");
/// every other region's file holds its raw bytes.
bool region_file_is_hex(std::string_view region_id);

/// The region's file name: the id, a dot and "hex" or "bin".
std::string region_file_name(std::string_view region_id);

/// The order of memory kinds in a run: flash 0, eeprom 1, efuse 2, hfuse 3, lfuse 4, userid
/// and lock 5, any other id 6 (exact, case-sensitive text).
int memory_kind_rank(std::string_view region_id);

/// Sorts `list` by the memory-kind rank of each element's region id (`id_of(element)`), stable:
/// elements of equal rank keep their order. Lists of fewer than two elements stay as they are.
template <typename T, typename IdOf>
void sort_by_memory_kind(std::vector<T>& list, IdOf id_of) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) {
    return memory_kind_rank(id_of(a)) < memory_kind_rank(id_of(b));
  });
}

/// The same for prepared regions and references to them.
void sort_by_memory_kind(std::vector<PreparedRegion>& list);
void sort_by_memory_kind(PreparedRegionRefs& list);

/// Appends the two tool arguments that write one prepared region: for "flash", "eeprom" and
/// "userid" "-U" "<id>:w:<file>:i" (the file's backslashes as "/"); for any other id the
/// immediate value of the first one or two bytes, "-U" "<id>:w:0x<HEX>:m".
void push_region_write_arg(std::vector<std::string>& args, std::string_view region_id,
                           const std::filesystem::path& file, ByteView bytes);

/// The immediate value of a region's bytes as the tool takes it: the first byte, plus the
/// second shifted left by 8 when there are two or more (further bytes ignored; none: 0), as
/// `immediate_value_text`.
std::string region_value_text(ByteView bytes);

/// "0x" and upper-case hexadecimal digits without leading zeros: 0x62, 0x3FFF, 0x0.
std::string immediate_value_text(std::uint32_t value);

/// Moves every argument of `more`, in order, to the end of `args`.
void append_args(std::vector<std::string>& args, std::vector<std::string> more);

/// Inserts one argument before all others.
void prepend_arg(std::vector<std::string>& args, std::string arg);

/// The region ids, in list order.
std::vector<std::string> prepared_region_names(const std::vector<PreparedRegion>& prepared);
std::vector<std::string> prepared_region_names(const PreparedRegionRefs& prepared);

/// References to the elements, in list order; valid while `prepared` is neither changed nor moved.
PreparedRegionRefs prepared_region_refs(const std::vector<PreparedRegion>& prepared);

/// An independent copy of a region list (for the rolling-code preview or the offline recording
/// while the request is still in use).
std::vector<FirmwareRegion> clone_firmware_regions(const std::vector<FirmwareRegion>& regions);

/// The unified PIC configuration image of an operation: `dir` / "config.hex".
std::filesystem::path config_hex_path(const std::filesystem::path& dir);

}  // namespace pelk
