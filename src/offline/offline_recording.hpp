#pragma once
// Recording a task into the programmer's offline storage: one run of the tool with the task's
// ordinary programming arguments plus "workmode=2", "itemid=" and "itemdescgb2312=", which make
// the programmer store the task instead of programming a chip. Before the run the request is
// checked and the region, rolling-code and configuration files are written to a temporary
// directory; after a failed run "workmode=1" returns the programmer to online mode; after a
// successful one the storage is read back and the recorded package activated.
//
// Threads: run_write_offline_task runs on a blocking-pool thread inside the device operation,
// with the task edit guard held by its caller (and, when it reserves its rolling-code range in
// an online profile, the rolling-code store's mutex taken before that guard); build_offline_write_args is pure apart from the
// runtime paths and the supply calibration it reads.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "offline/offline_reports.hpp"
#include "offline/offline_task_request.hpp"
#include "operations/region_images.hpp"
#include "rolling/offline_range_reservation.hpp"

namespace pelk {

inline constexpr const char* kOfflineWriteOperation = "offline-write";

/// The recording run's arguments in their fixed order: base, clock and voltage, the meta pair
/// when `meta_path` is given, the three power pairs, the three recording pairs, the erase
/// choice, the verify choice, the region writes (PelkB configuration regions only through
/// `config_hex`), the configuration write.
Result<std::vector<std::string>> build_offline_write_args(const CatalogIndexEntry& entry, std::string_view endpoint,
                                                          const OfflineTaskRequest& request,
                                                          const std::vector<PreparedRegion>& prepared,
                                                          const std::optional<std::filesystem::path>& config_hex,
                                                          const std::optional<std::filesystem::path>& meta_path);

/// The package made from the request when the recorded item id is not listed after the run;
/// its index follows the last one listed before (modulo 32).
OfflinePackage offline_fallback_package(const CatalogIndexEntry& entry, const OfflineTaskRequest& request,
                                        const std::vector<OfflinePackage>& listed_before);

/// The online profile in which a recording reserves its rolling-code range: the one its
/// enabled rolling code names; none otherwise.
std::optional<std::string> offline_reserving_profile_id(const OfflineTaskRequest& request);

/// The rolling-code range a recording hands the programmer (its rolling code must be present).
OfflineRollingRange offline_rolling_range(const OfflineTaskRequest& request);

/// The whole recording; see the file comment. Its result is the recorded package with its
/// rolling-code status. With a `reservation`, the range is reserved once every check before
/// the recording run has passed, so that no recording reaches the programmer unreserved, and
/// put back when the run fails (cancelled too); after a successful run it stays, even when
/// the read-back then fails, since the task is stored on the programmer.
Result<OfflinePackage> run_write_offline_task(const OfflineTaskRequest& request, const OperationHandle& handle,
                                              const ChannelPtr& sink,
                                              StoredOfflineRangeReservation* reservation = nullptr);

}  // namespace pelk
