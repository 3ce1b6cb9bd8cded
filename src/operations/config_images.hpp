#pragma once
// The configuration images of PIC-type chips. Such a chip keeps its configuration words in
// small regions ("config", or "config1", "config2" ...) that the tool handles as one memory,
// "config": the configuration area, those regions back to back in catalog order, a sequence of
// 16-bit little-endian words. Program, verify and the offline recording therefore write or
// verify the configuration regions of a request as one Intel HEX file, "config.hex", laid over
// the whole area; write configuration builds its area itself and turns it into HEX here.
//
// No state. `build_config_hex` writes one file on the calling operation's worker thread; the
// rest is pure and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/intel_hex.hpp"
#include "operations/region_data.hpp"
#include "operations/region_images.hpp"

namespace pelk {

/// The masks of the device's configuration registers, in catalog order, as
/// `merge_config_word` takes them.
std::vector<ConfigRegisterMasks> config_register_masks(const CatalogIndexEntry& entry);

/// Lays the configuration regions among `prepared` (platform "pic", ids of six or more
/// characters beginning with "config", in list order) over the configuration area, prepares
/// every word they touch for writing (`merge_config_word`: unimplemented bits 1, band-gap
/// calibration bits from `baseline` or 1 without one) and writes the Intel HEX text to `path`,
/// creating or replacing it.
/// - With a baseline (the fitted area of `read_full_config_baseline`) the image starts as a
///   copy of it and the HEX covers the whole area, records of only erased words left out.
/// - Without one the image starts erased and the HEX holds only the bytes the regions cover.
/// Answers the configuration image, or nothing when no configuration region was given (no
/// file is written), or the first failure: "PelkB 配置区基线长度无效", "无法映射 PelkB 配置区 {id}",
/// "PelkB 配置区 {id} 地址溢出", "PelkB 配置区 {id} 地址越界", "准备 PelkB 配置 HEX 失败：{system text}".
/// The file is written only after every region was laid over.
Result<std::optional<Bytes>> build_config_hex(const CatalogIndexEntry& entry, std::span<const PreparedRegion> prepared,
                                              std::optional<ByteView> baseline, const std::filesystem::path& path);

/// A whole configuration area as Intel HEX at address 0; records that hold only erased words
/// (`erased_fill_bytes` of "config", FF 3F on a 14-bit area) are left out.
std::string config_area_hex(const CatalogIndexEntry& entry, ByteView area);

}  // namespace pelk
