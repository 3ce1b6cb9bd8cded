#pragma once
// What the programmer reports about its offline storage through the tool: the storage and
// package summary lines of "-x offline=info", one line per package of "-x offline=list", the
// records they become and the small number and token readers both parsers share.
//
// Report lines are found by a marker anywhere in a trimmed line: "Pelk " or "ZORVIK " and a key.
// Pure functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_record.hpp"
#include "common/result.hpp"
#include "offline/offline_rolling_status.hpp"

namespace pelk {

struct OfflineStorageSpace {
  std::uint32_t total_bytes = 0;
  std::uint32_t used_bytes = 0;
  std::uint32_t free_bytes = 0;
  std::uint32_t largest_free_bytes = 0;
  bool operator==(const OfflineStorageSpace&) const = default;
};

struct OfflinePackageSummary {
  std::uint32_t used = 0;
  std::uint32_t capacity = 0;
  std::optional<std::uint32_t> active_index;  ///< null when none is active
  std::optional<OfflineStorageSpace> storage;  ///< null without a storage line
  bool operator==(const OfflinePackageSummary&) const = default;
};

struct OfflinePackage {
  std::uint32_t index = 0;
  std::uint32_t arch = 0;  ///< 1 PelkB, 0 PelkA
  std::uint32_t device_index = 0;
  std::string device_name;
  std::uint64_t packets = 0;
  std::uint64_t size = 0;
  std::uint64_t flash_address = 0;
  std::string crc32;
  std::string item_id;
  std::string item_desc;
  bool active = false;
  std::optional<std::string> chip_id;                  ///< null when the catalog does not know the name
  std::optional<OfflineRollingStatus> rolling_status;  ///< left out when none
  bool operator==(const OfflinePackage&) const = default;
};

struct OfflinePackageList {
  OfflinePackageSummary status;
  std::vector<OfflinePackage> packages;
};

const strict_json::Record<OfflineStorageSpace>& json_record(strict_json::Tag<OfflineStorageSpace>);
const strict_json::Record<OfflinePackageSummary>& json_record(strict_json::Tag<OfflinePackageSummary>);
const strict_json::Record<OfflinePackage>& json_record(strict_json::Tag<OfflinePackage>);
const strict_json::Record<OfflinePackageList>& json_record(strict_json::Tag<OfflinePackageList>);

/// The text after the first "Pelk <key>" of `line`, else after its first "ZORVIK <key>".
std::optional<std::string_view> text_after_marker(std::string_view line, std::string_view key);

/// The lines of a tool output: split at LF, one CR before the LF dropped, each trimmed.
std::vector<std::string_view> offline_report_lines(std::string_view output);

/// A report number: trimmed, '"', ')' and ',' removed at both ends, hexadecimal after "0x"/"0X",
/// else decimal; one '+' allowed (after the prefix); at most 64 bits.
std::optional<std::uint64_t> parse_offline_number(std::string_view text);

/// key=value tokens of a text split at white space; a later key replaces an earlier one.
std::map<std::string, std::string> offline_summary_tokens(std::string_view text);

/// A decimal field of the storage line (optional '+', at most 32 bits), else
/// "离线存储容量字段 {key} 无效".
Result<std::uint32_t> offline_summary_field(const std::map<std::string, std::string>& tokens, std::string_view key);

/// (plain text, hexadecimal text) around the last " itemdescgb2312=", or none.
std::optional<std::pair<std::string_view, std::string_view>> split_item_description(std::string_view text);

/// The summary of an "offline=info" output, or the first of its nine failure texts.
Result<OfflinePackageSummary> parse_offline_storage_summary(std::string_view output);

/// The packages of an "offline=list" output in line order; lines that do not follow the
/// grammar are left out.
std::vector<OfflinePackage> parse_offline_packages(std::string_view output);

}  // namespace pelk
