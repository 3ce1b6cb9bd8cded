#pragma once
// The records of a rolling-code preview: the request of `preview_rolling_code`, the planned
// values, the firmware locations a value would overwrite, and the preview itself with the
// placement of its first value (kept in memory for the programming run, never written).
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "operations/region_records.hpp"
#include "rolling/rolling_code_placement.hpp"
#include "rolling/rolling_code_records.hpp"

namespace pelk {

/// The `request` argument of `preview_rolling_code`.
struct RollingCodePreviewRequest {
  RollingCodeProfile profile;
  std::vector<FirmwareRegion> regions;  ///< the image that will be programmed; may be empty
  std::optional<std::uint64_t> count;   ///< absent or null: none (planning then shows 5)

  bool operator==(const RollingCodePreviewRequest&) const = default;
};

/// One planned value.
struct RollingCodeValue {
  std::string value;  ///< decimal
  std::string display_value;
  std::string payload_hex;
  std::string storage_hex;

  bool operator==(const RollingCodeValue&) const = default;
};

/// One location whose firmware content the rolling code would change.
struct RollingCodeConflict {
  std::uint64_t address = 0;    ///< in the region's unit
  std::string original_hex;     ///< "0x12" for a byte location, "0x3412" for a word location
  std::string replacement_hex;  ///< the same form

  bool operator==(const RollingCodeConflict&) const = default;
};

/// The result of planning.
struct RollingCodePreview {
  std::string profile_id;
  std::uint64_t revision = 0;
  std::string memory;
  std::string address_unit;
  std::uint64_t start_address = 0;
  std::uint64_t end_address = 0;
  std::uint64_t location_count = 0;
  std::string remaining_count;  ///< decimal
  bool exhausted = false;
  std::vector<RollingCodeValue> values;
  std::vector<RollingCodeConflict> conflicts;
  std::optional<std::string> conflict_token;  ///< 64 lower-case hexadecimal digits; left out when none
  /// The placement of the first value; none when `values` is empty. In memory only.
  std::optional<RollingCodePlacement> first_placement;

  bool operator==(const RollingCodePreview&) const = default;
};

/// `profile` and `regions` required, `count` optional; also the array form [profile, regions, count].
const strict_json::Record<RollingCodePreviewRequest>& json_record(strict_json::Tag<RollingCodePreviewRequest>);
const strict_json::Record<RollingCodeValue>& json_record(strict_json::Tag<RollingCodeValue>);
const strict_json::Record<RollingCodeConflict>& json_record(strict_json::Tag<RollingCodeConflict>);
/// first_placement stays in memory; an absent conflictToken is left out.
const strict_json::Record<RollingCodePreview>& json_record(strict_json::Tag<RollingCodePreview>);

/// The value reader for the command argument.
Result<RollingCodePreviewRequest> read_rolling_code_preview_request(const Json& value);

/// `value`, `displayValue`, `payloadHex`, `storageHex`.
Json rolling_code_value_json(const RollingCodeValue& value);
/// `address`, `originalHex`, `replacementHex` (also ascending byte order of the names).
Json rolling_code_conflict_json(const RollingCodeConflict& conflict);
/// The twelve members in their order, `conflictToken` left out when none; the first
/// placement is not written.
Json rolling_code_preview_json(const RollingCodePreview& preview);

}  // namespace pelk
