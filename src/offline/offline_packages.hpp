#pragma once
// The stored offline packages as the front end sees them: the programmer is treated as holding
// one task, so every read presents at most one package (the active one, else the last listed),
// with its rolling-code status; and the choice of the package the programmer runs on its own.
//
// Each body runs on a blocking-pool thread inside a device operation and makes its tool runs
// one after the other ("offline=info", "offline=list", the rolling report, and for the device
// information the "appinfo" query); none can be cancelled.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "common/result.hpp"
#include "offline/offline_reports.hpp"
#include "programmer/programmer_device.hpp"

namespace pelk {

struct OfflineDeviceInfo {
  ProgrammerDevice device;
  OfflinePackageSummary status;
  std::optional<OfflinePackage> active_package;  ///< null when nothing is stored
  std::uint64_t read_at = 0;                     ///< ms since the Unix epoch
};

/// `device`, `status`, `activePackage`, `readAt`; written only.
const strict_json::Record<OfflineDeviceInfo>& json_record(strict_json::Tag<OfflineDeviceInfo>);

inline constexpr const char* kOfflineTaskIdInvalid = "离线任务 ID 无效";
inline constexpr const char* kOfflinePackageIndexInvalid = "离线包索引无效";
/// set_active_offline_package on a programmer that holds no package (with packages but none
/// at the index: "烧录器中没有索引为 {index} 的离线包").
inline constexpr const char* kNoStoredOfflinePackage = "烧录器中没有已保存的离线包";

/// Replaces the package's rolling status by the one "offline=rolling:<index>" reports, placed
/// in the catalog region of its chip; none when the run fails or no report line passes.
void read_offline_rolling_metadata(std::string_view endpoint, OfflinePackage& package,
                                   const std::atomic<bool>* cancel = nullptr);

/// The storage summary ("offline=info") of the programmer at `endpoint`.
Result<OfflinePackageSummary> read_offline_summary(std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);

// The package commands. Each tool run of theirs has a time limit and stops when `cancel` is
// set, answering "CANCELLED".
Result<OfflinePackageList> run_read_offline_packages(std::string_view device_id,
                                                     const std::atomic<bool>* cancel = nullptr);
Result<OfflineDeviceInfo> run_read_offline_device_info(std::string_view device_id,
                                                       const std::atomic<bool>* cancel = nullptr);
Result<std::optional<OfflinePackage>> run_read_offline_task_for_update(std::string_view device_id,
                                                                      std::string_view item_id,
                                                                      const std::atomic<bool>* cancel = nullptr);
/// Activates the package at `index`. When the programmer refuses, a listing tells a missing
/// package from other failures: kNoStoredOfflinePackage, or one at another index only.
Status run_set_active_offline_package(std::string_view device_id, std::uint32_t index,
                                      const std::atomic<bool>* cancel = nullptr);

}  // namespace pelk
