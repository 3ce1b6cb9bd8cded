#pragma once
// write_config: writes the configuration values the user edited (the fuse bytes of a PelkA
// chip, the configuration words of a PelkB chip). Every value carries the value the user read;
// the chip is read back first, without writing, and the whole request is refused when any
// value on the chip is no longer the one the user saw. Then one tool run writes everything:
// - PelkB ("pic"): the whole configuration area is read once, the values are laid into a copy
//   of it (each changed word prepared by `merge_config_word`), and the copy is written as one
//   Intel HEX file "config.hex" with the single memory "config";
// - every other platform: each value is read back on its own and all are written as
//   immediate values in memory-kind order.
// The operation stays cancellable through its read-backs and not after them.
//
// Threads: the worker runs on a blocking-pool thread (one device operation at a time); the
// other functions are pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "operations/config_baselines.hpp"
#include "operations/region_records.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

inline constexpr const char* kNoConfigWriteAdapter = "当前器件尚未配置真实配置位适配器";
inline constexpr const char* kEmptyConfigWrite = "配置位写回请求无效";
inline constexpr const char* kUnwritableConfigRegion = "包含不可写配置区域";
inline constexpr const char* kRepeatedConfigRegion = "同一配置区域不能重复写入";

/// The request's values against the device: at least one ("配置位写回请求无效"), and every id
/// one of the device's region ids, exact text, other than "lock" ("包含不可写配置区域").
Status check_config_values(const CatalogIndexEntry& entry, const std::vector<ConfigValueRequest>& values);

/// The progress span of the read-back of value `index` (request order): 5 × index + 2 to
/// 5 × index + 7, both kept in 8 bits.
BaselineProgress config_value_baseline_progress(std::size_t index);

/// The value a single-register read-back holds: 0 when empty, the byte when one, the first
/// two bytes little-endian when more (further bytes ignored).
std::uint16_t config_value_of(ByteView baseline);

/// "{ID} 已变化，请重新读取" unless the chip's `current` value is the one the user read.
Status check_config_value_unchanged(const ConfigValueRequest& value, std::uint16_t current);

/// PelkB: the configuration area as it is to be written, from the chip's area (`baseline`,
/// fitted to the area's size) and the values in request order. Each value is checked against
/// what the copy holds at its place, so a second value for one place is checked against what
/// the first left there. Failures: "无法映射 PelkB 配置区 {id}", "{ID} 配置值超出区域宽度",
/// "PelkB 配置区 {id} 地址越界", "{ID} 已变化，请重新读取".
Result<Bytes> lay_config_values(const CatalogIndexEntry& entry, ByteView baseline,
                                const std::vector<ConfigValueRequest>& values);

/// The values in the order they are written and answered: by memory kind, stable.
std::vector<ConfigValueRequest> config_write_order(std::vector<ConfigValueRequest> values);

/// One immediate write item per value, in list order: "-U" "<id>:w:0x<HEX>:m".
std::vector<std::string> config_value_write_args(const std::vector<ConfigValueRequest>& ordered);

/// The result: one snapshot per value in write order, of the new value's bytes (PelkB: the
/// region's width; otherwise one byte below 256, else two).
std::vector<MemoryRegionSnapshot> config_value_snapshots(const CatalogIndexEntry& entry,
                                                         const std::vector<ConfigValueRequest>& values);

/// The worker of write_config.
Result<std::vector<MemoryRegionSnapshot>> run_write_config(const WriteConfigRequest& request,
                                                           const OperationHandle& handle, const ChannelPtr& sink);

}  // namespace pelk
