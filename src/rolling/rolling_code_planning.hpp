#pragma once
// Planning the next values of a rolling-code profile: the profile checked against the device
// catalog, up to five next values with their bytes in chip memory, and the firmware locations
// the first of them would overwrite, with the token the user confirms such an overwrite with.
// Also the two small steps a programming run takes with a preview: the profile it programs
// with and the one value it takes.
//
// Planning reads nothing from disk and keeps no state: pure functions of their arguments, on
// the caller's thread, without locks (the programming run and the profile save call it while
// they hold the rolling-code store lock and the edit guard, which it never touches).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_lookup.hpp"
#include "common/result.hpp"
#include "operations/region_records.hpp"
#include "rolling/rolling_code_placement.hpp"
#include "rolling/rolling_code_preview_records.hpp"
#include "rolling/rolling_code_records.hpp"

namespace pelk {

/// Bytes by their address, ascending: a region image as (offset from the start of the region
/// image, byte) pairs.
using ByteAddressMap = std::map<std::uint64_t, std::uint8_t>;

/// The most values a preview shows (also what it shows when the request names no count).
inline constexpr std::uint64_t kMaxPreviewValues = 5;

inline constexpr const char* kRollingSequenceExhausted = "滚码序列已耗尽";
inline constexpr const char* kNoRollingCodeValue = "无法分配下一个滚码值";
inline constexpr const char* kRollingProfileMismatch = "滚码配置与当前任务不匹配";

/// "滚码配置与当前任务不匹配" when the profile's schema version is not 1 or its id is blank:
/// the first check of planning, and of a profile save before its revision is looked at.
Status check_rolling_code_profile_frame(const RollingCodeProfile& profile);

/// Plans the request's profile on the chip its `chipId` names in the process catalog. The first
/// failing step ends planning with its text: "滚码配置与当前任务不匹配" (schema version not 1,
/// blank id), "滚码器件型号不存在", the region and placement texts, the decimal texts with the
/// labels 起始值 / 递增量 / 计划数量 / 已使用数量, "递增量必须为 1-255", "计划数量必须大于 0",
/// "已使用数量不能超过计划数量", "滚码序列终值超出 128-bit 范围", the encoding texts of the last
/// value, "{id} 固件数据不是有效 Base64". The preview keeps the placement of its first value.
Result<RollingCodePreview> build_rolling_code_preview(RollingCodePreviewRequest request);
/// The same against the given catalog index (tests and tools).
Result<RollingCodePreview> build_rolling_code_preview(CatalogIndexView index, RollingCodePreviewRequest request);

/// The bytes of the first enabled region whose id is exactly `memory` (request order), each at
/// the region's start address plus its index; empty when there is no such region. Bytes that
/// would lie beyond the largest address are not part of any image and are left out.
/// "{id} 固件数据不是有效 Base64" when its data is not strict Base64.
Result<ByteAddressMap> firmware_region_byte_map(const std::vector<FirmwareRegion>& regions, std::string_view memory);

/// The profile a programming run uses: the one the reference carries; otherwise a copy of the
/// stored profile under `profile_id`; otherwise none.
std::optional<RollingCodeProfile> find_rolling_code_profile(const std::optional<RollingCodeProfile>& carried,
                                                            const std::map<std::string, RollingCodeProfile>& stored,
                                                            std::string_view profile_id);

/// The value a programming run writes: the preview's first placement. "滚码序列已耗尽" when the
/// preview is exhausted, "无法分配下一个滚码值" when it has no first placement.
Result<RollingCodePlacement> take_rolling_code_allocation(bool exhausted,
                                                          std::optional<RollingCodePlacement> first_placement);

}  // namespace pelk
