#pragma once
// The rolling-code status of a stored offline package: the "offline rolling <i>: " report the
// tool prints for "-x offline=rolling:<i>", its checks (the counts, the memory and unit pair,
// the stored metadata agreeing with the counts), and the placing of the reported offset in the
// device's catalog region.
//
// The parser and the placing are pure; read_offline_rolling_metadata runs the tool once and
// blocks its thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog_index.hpp"
#include "common/json_record.hpp"
#include "offline/offline_rolling_metadata.hpp"

namespace pelk {

struct OfflineRollingStatus {
  std::uint32_t reserved_count = 0;
  std::uint32_t success_count = 0;
  std::uint32_t remaining_count = 0;
  std::optional<std::string> memory;
  std::optional<std::uint32_t> start_address;
  std::optional<std::uint16_t> byte_count;
  std::optional<std::uint16_t> storage_byte_count;
  std::optional<std::string> address_unit;
  std::optional<std::string> current_value;  ///< decimal; null when none remains
  std::optional<std::string> increment;      ///< decimal
  std::optional<OfflineRollingCodeMetadata> configuration;
  std::optional<std::uint32_t> metadata_crc;
  bool configuration_available = false;

  bool operator==(const OfflineRollingStatus&) const = default;
};

/// Thirteen members in their order; absent optionals left out except `currentValue` (null).
const strict_json::Record<OfflineRollingStatus>& json_record(strict_json::Tag<OfflineRollingStatus>);

/// The status of the first line of `output` that carries a valid "offline rolling <index>: "
/// report; none when no line passes its checks.
std::optional<OfflineRollingStatus> parse_offline_rolling_report(std::string_view output, std::uint32_t index);

/// The status with its offset turned into the address of the catalog region of `entry`
/// (status and configuration); none when the region refuses the memory or the value does not
/// fit in it or in 32 bits. A status without memory, address or byte count is kept as it is.
std::optional<OfflineRollingStatus> place_offline_rolling_address(OfflineRollingStatus status,
                                                                  const CatalogIndexEntry& entry);

}  // namespace pelk
