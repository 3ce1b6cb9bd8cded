#pragma once
// The region records that travel between front end and back end: FirmwareRegion (a firmware
// image of one region) and MemoryRegionSnapshot (one region as read from the chip), with their
// readers and writers, and the result of program_target. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

/// One region image as inspection produces it and verify and program take it back.
struct FirmwareRegion {
  std::string id;
  std::string kind;
  std::string source_id;
  std::string source_name;
  std::uint64_t size = 0;
  std::uint64_t valid_length = 0;
  std::string crc32;  // 8 upper-case hexadecimal digits
  std::uint64_t start_address = 0;
  std::uint64_t end_address = 0;
  std::string data;  // Base64
  bool enabled = false;
  bool dangerous = false;

  bool operator==(const FirmwareRegion&) const = default;
};

/// One region as read from the chip.
struct MemoryRegionSnapshot {
  std::string id;
  std::string label;
  std::string kind;
  std::uint64_t size = 0;
  std::uint64_t valid_length = 0;
  std::string crc32;
  std::string data;  // Base64

  bool operator==(const MemoryRegionSnapshot&) const = default;
};

const strict_json::Record<FirmwareRegion>& json_record(strict_json::Tag<FirmwareRegion>);
const strict_json::Record<MemoryRegionSnapshot>& json_record(strict_json::Tag<MemoryRegionSnapshot>);

/// All twelve members are required; the texts are not decoded or checked here.
Result<FirmwareRegion> read_firmware_region(const Json& value);
/// All seven members are required.
Result<MemoryRegionSnapshot> read_memory_region_snapshot(const Json& value);

/// A request names each region once: "同一存储区不能重复：{id}" for the first id named again.
/// Checked before any work, so that a request naming one region thousands of times is
/// answered at once.
inline constexpr const char* kRepeatedRegionPrefix = "同一存储区不能重复：";
Status check_distinct_region_ids(const std::vector<std::string>& ids);
Status check_distinct_region_ids(const std::vector<FirmwareRegion>& regions);

/// The twelve members in table order.
Json firmware_region_json(const FirmwareRegion& region);
/// The same members as a value tree whose objects keep their members in ascending byte order
/// of the names (how the rolling-code preview builds its token).
nlohmann::json firmware_region_tree(const FirmwareRegion& region);
/// The seven members in table order.
Json memory_region_snapshot_json(const MemoryRegionSnapshot& snapshot);

/// The result of program_target: {} without a rolling code, else {"rollingCode": allocation}.
/// The allocation is the rolling-code subsystem's JSON value; it is never written as null.
Json program_target_result_json(const std::optional<Json>& rolling_code_allocation);

}  // namespace pelk
