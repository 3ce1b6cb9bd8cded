#pragma once
// Semantic Versioning 2.0.0 versions of programmer firmware, for the checks before and after
// a firmware update: parsed, ordered (build metadata breaks ties) and written back.
//
// Pure functions; any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

struct FirmwareVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers after "-"
  std::vector<std::string> build;        // identifiers after "+"
};

/// The version, or none when `text` is not a Semantic Versioning 2.0.0 version (no prefix,
/// no blanks, numbers without leading zeros).
std::optional<FirmwareVersion> parse_firmware_version(std::string_view text);

/// Orders by major, minor, patch, then pre-release precedence (none ranks above any), then
/// build metadata (none ranks below any; identifier by identifier, numeric ones by value and
/// below alphanumeric ones, alphanumeric ones in ASCII order, a longer list above its prefix).
std::strong_ordering compare_firmware_versions(const FirmwareVersion& left, const FirmwareVersion& right);

/// major.minor.patch[-pre-release][+build]
std::string firmware_version_text(const FirmwareVersion& version);

}  // namespace pelk
