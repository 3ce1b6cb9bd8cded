#pragma once
// The requests the front end sends for work on a target chip and for the inspection of a
// firmware file, with their readers. A request is read before its command's body runs, so a
// request that cannot be read fails before any device operation begins. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "operations/region_records.hpp"
#include "power/power_settings.hpp"

namespace pelk {

/// The interface a request names when it names none.
inline constexpr const char* kDefaultProtocol = "ISP";

struct ReadTargetRequest {
  std::string device_id;
  std::string chip_id;
  std::string protocol = kDefaultProtocol;
  std::vector<std::string> regions;
  std::optional<std::uint32_t> isp_clock_khz;
  std::optional<std::uint32_t> icsp_clock_khz;
  std::optional<float> target_voltage;
  std::optional<float> vpp_voltage;
  std::optional<PowerSettings> power;
};

struct WriteMemoryRequest {
  std::string device_id;
  std::string chip_id;
  std::string protocol = kDefaultProtocol;
  std::string region;
  std::string base_crc32;
  std::string data;  // Base64 of the whole region
  bool allow_identity_mismatch = false;
  std::optional<std::uint32_t> isp_clock_khz;
  std::optional<std::uint32_t> icsp_clock_khz;
  std::optional<float> target_voltage;
  std::optional<float> vpp_voltage;
  std::optional<PowerSettings> power;
};

/// One change of one configuration region.
struct ConfigValueRequest {
  std::string id;
  std::uint16_t old_value = 0;
  std::uint16_t new_value = 0;

  bool operator==(const ConfigValueRequest&) const = default;
};

struct WriteConfigRequest {
  std::string device_id;
  std::string chip_id;
  std::string protocol = kDefaultProtocol;
  std::vector<ConfigValueRequest> values;
  bool allow_identity_mismatch = false;
  std::optional<std::uint32_t> isp_clock_khz;
  std::optional<std::uint32_t> icsp_clock_khz;
  std::optional<float> target_voltage;
  std::optional<float> vpp_voltage;
  std::optional<PowerSettings> power;
};

struct TargetActionRequest {
  std::string device_id;
  std::string chip_id;
  std::string protocol = kDefaultProtocol;
  bool allow_identity_mismatch = false;
  bool preserve_eeprom = true;
  std::optional<std::uint32_t> isp_clock_khz;
  std::optional<std::uint32_t> icsp_clock_khz;
  std::optional<float> target_voltage;
  std::optional<float> vpp_voltage;
  std::optional<PowerSettings> power;
};

struct FirmwareActionRequest {
  std::string device_id;
  std::string chip_id;
  std::string protocol = kDefaultProtocol;
  bool erase_before_write = false;
  bool verify_after_write = false;
  bool preserve_eeprom = true;
  std::vector<FirmwareRegion> regions;
  bool allow_identity_mismatch = false;
  std::optional<std::uint32_t> isp_clock_khz;
  std::optional<std::uint32_t> icsp_clock_khz;
  std::optional<float> target_voltage;
  std::optional<float> vpp_voltage;
  /// The rolling-code reference as sent (an object or its array form); the rolling-code
  /// subsystem reads it as its own record.
  std::optional<Json> rolling_code;
  std::optional<PowerSettings> power;
};

struct InspectFirmwareRequest {
  std::string source_id;
  std::string chip_id;
  std::string name;
  std::string format;
  std::uint64_t modified_at = 0;  // ms since the Unix epoch
  std::string assignment;
  std::string data;  // Base64 of the whole file
};

// How each record is read: members by name (a parsed tree reads them in ascending byte order of
// the names) or the array form in table order; unknown members skipped; null is "not given"
// only in optional members.
const strict_json::Record<ReadTargetRequest>& json_record(strict_json::Tag<ReadTargetRequest>);
const strict_json::Record<WriteMemoryRequest>& json_record(strict_json::Tag<WriteMemoryRequest>);
const strict_json::Record<ConfigValueRequest>& json_record(strict_json::Tag<ConfigValueRequest>);
const strict_json::Record<WriteConfigRequest>& json_record(strict_json::Tag<WriteConfigRequest>);
const strict_json::Record<TargetActionRequest>& json_record(strict_json::Tag<TargetActionRequest>);
const strict_json::Record<FirmwareActionRequest>& json_record(strict_json::Tag<FirmwareActionRequest>);
const strict_json::Record<InspectFirmwareRequest>& json_record(strict_json::Tag<InspectFirmwareRequest>);

Result<ReadTargetRequest> read_read_target_request(const Json& value);
Result<WriteMemoryRequest> read_write_memory_request(const Json& value);
Result<ConfigValueRequest> read_config_value_request(const Json& value);
Result<WriteConfigRequest> read_write_config_request(const Json& value);
Result<TargetActionRequest> read_target_action_request(const Json& value);
Result<FirmwareActionRequest> read_firmware_action_request(const Json& value);
Result<InspectFirmwareRequest> read_inspect_firmware_request(const Json& value);

}  // namespace pelk
