#pragma once
// The `request` argument of write_offline_task: the task to record into the programmer, with
// its identity, region images, supply and optional rolling code. Read before the command's
// device operation begins. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "offline/offline_rolling_metadata.hpp"
#include "operations/region_records.hpp"
#include "operations/target_requests.hpp"
#include "power/power_settings.hpp"

namespace pelk {

struct OfflineTaskRequest {
  std::string device_id;
  std::string chip_id;
  std::string protocol = kDefaultProtocol;
  std::string item_id;
  std::string item_desc;
  bool erase_before_write = false;
  bool verify_after_write = false;
  bool preserve_eeprom = true;
  std::vector<FirmwareRegion> regions;
  std::optional<std::uint32_t> isp_clock_khz;
  std::optional<std::uint32_t> icsp_clock_khz;
  std::optional<float> target_voltage;
  std::optional<float> vpp_voltage;  // accepted, not used by the recording
  std::optional<PowerSettings> power;
  std::optional<OfflineRollingCodeMetadata> offline_rolling_code;
  bool confirm_rolling_address_change = false;
  std::optional<OfflineRollingUpdate> rolling_update;
};

/// The seventeen members in their order; also the array form.
const strict_json::Record<OfflineTaskRequest>& json_record(strict_json::Tag<OfflineTaskRequest>);

Result<OfflineTaskRequest> read_offline_task_request(const Json& value);

}  // namespace pelk
