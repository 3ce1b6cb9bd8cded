#pragma once
// The document of "rolling-code.json" as a record: every profile by its id and the one
// pending allocation. Reading and writing the file itself (path, atomic replace, chip-id
// normalisation) belong to the store; this is only the JSON form.
//
// Pure; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "rolling/rolling_code_records.hpp"

namespace pelk {

struct RollingCodeState {
  std::uint8_t schema_version = 1;  ///< the store accepts only 1
  /// Keyed by profile id; a key given twice in a text keeps its later profile.
  std::map<std::string, RollingCodeProfile> profiles;
  std::optional<RollingCodePending> pending;  ///< absent or null: none

  bool operator==(const RollingCodeState&) const = default;
};

/// `schemaVersion` and `profiles` required, `pending` optional; other members skipped; a
/// member given twice refused. The schema version's value is not judged here.
const strict_json::Record<RollingCodeState>& json_record(strict_json::Tag<RollingCodeState>);

/// Reads the document from its text (nothing but blanks after it), with the strict reader's
/// messages, which the store wraps into its own.
Result<RollingCodeState> read_rolling_code_state_text(std::string_view text);

/// `schemaVersion`, `profiles` (by id), `pending` only when present. json_write::compact
/// gives a command's result, json_write::pretty the file.
Json rolling_code_state_json(const RollingCodeState& state);

}  // namespace pelk
