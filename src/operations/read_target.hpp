#pragma once
// read_target: one no-write run of the tool that reads the chosen regions into files of the
// operation's temporary directory, then the regions as snapshots and the chip's identity.
//
// Threads: the worker runs on a blocking-pool thread (one device operation at a time); the
// planning helpers are pure.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "operations/identity_check.hpp"
#include "operations/region_records.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

struct TargetReadResult {
  std::string device_id;
  std::string chip_id;  // the catalog id of the resolved entry
  std::string detected_name;
  IdentityCheck identity;
  std::optional<float> target_voltage;
  std::optional<float> vpp_voltage;
  std::uint64_t read_at = 0;  // ms since the Unix epoch
  bool complete = false;
  std::map<std::string, MemoryRegionSnapshot> regions;
  std::vector<std::string> warnings;
};

/// The members in their fixed order; regions as an object by region id.
const strict_json::Record<TargetReadResult>& json_record(strict_json::Tag<TargetReadResult>);
Json target_read_result_json(const TargetReadResult& result);

/// The requested ids the device has, in request order; "请求包含不受支持的存储区" when the
/// list is empty or names a region the device does not have.
Result<std::vector<std::string>> select_read_regions(const CatalogIndexEntry& entry,
                                                     const std::vector<std::string>& requested);

/// The tool's read items for the read list: "-U" "<id>:r:<dir>/<id>.bin:r" per region; on a
/// "pic" chip no item for "chipid" and one whole-area item "config:r:<dir>/config.bin:r" in
/// place of the first configuration region (none for the later ones).
struct ReadItems {
  std::vector<std::string> args;
  bool whole_config = false;
};
ReadItems plan_read_items(const CatalogIndexEntry& entry, const std::vector<std::string>& read_list,
                          const std::filesystem::path& dir);

/// Expected milliseconds of the run: (sum of the region estimates + 500) scaled by the
/// programmer's interface (WinUSB 70 %, HID 120 %), at least 1.
std::uint64_t read_expected_ms(const CatalogIndexEntry& entry, const std::vector<std::string>& read_list,
                               std::string_view endpoint);

/// "full-read" when flash or EEPROM is read, else "quick-read".
std::string read_operation_name(const std::vector<std::string>& read_list);

/// The worker of read_target.
Result<TargetReadResult> run_read_target(const ReadTargetRequest& request, const OperationHandle& handle,
                                         const ChannelPtr& sink);

}  // namespace pelk
