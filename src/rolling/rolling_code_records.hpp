#pragma once
// The rolling-code records that travel between the front end, the back end and
// "rolling-code.json": the profile of a task with its encoding, the reference a programming
// request carries, the allocation of one value and the pending record of a programming run.
//
// Readers check JSON types and presence only (what a value means is judged where it is used),
// except `picFlashMode`, which is one of "retlw" and "raw" ("unknown variant `x`, expected
// `retlw` or `raw`"), so that no other mode is stored or previewed on any device:
// members in any order, unknown members skipped, null is "not given" only in the reference's
// `profile` and `conflictToken`, the strict reader's messages ("missing field `id`",
// "invalid type: integer `1`, expected a string", "duplicate field `id`" in text).
// Two readers per record: the value reader for command arguments (already parsed) and the
// text reader for the store file (which also sees repeated keys). Each record's description
// also writes it: every member, in the order below, into an ordered tree that
// json_write::compact or pretty writes.
//
// Every record is a plain value; everything here is pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "common/strict_json.hpp"

namespace pelk {

/// kind "binary": `widthBytes`, `byteOrder` ("little" or "big").
struct RollingCodeBinaryEncoding {
  std::uint8_t width_bytes = 0;
  std::string byte_order;

  bool operator==(const RollingCodeBinaryEncoding&) const = default;
};

/// kind "text": `prefix`, `suffix`, `radix` (10 or 16), `digits`.
struct RollingCodeTextEncoding {
  std::string prefix;
  std::string suffix;
  std::uint8_t radix = 0;
  std::uint8_t digits = 0;

  bool operator==(const RollingCodeTextEncoding&) const = default;
};

/// How a value becomes bytes: a fixed-width binary number or text. JSON: an object whose
/// `kind` ("binary" or "text") names the variant, the variant's members beside it.
struct RollingCodeEncoding {
  using Binary = RollingCodeBinaryEncoding;
  using Text = RollingCodeTextEncoding;

  std::variant<Binary, Text> form;

  /// "binary" or "text".
  std::string_view kind() const;
  const Binary* binary() const { return std::get_if<Binary>(&form); }
  const Text* text() const { return std::get_if<Text>(&form); }

  bool operator==(const RollingCodeEncoding&) const = default;
};

/// The latest offline range reserved in a profile: a recording of the programmer's own
/// numbering moved the profile's counter past these values so that the two never hand out
/// the same one. Written by the back end only; kept for the rolling-code page to show.
struct RollingCodeOfflineReservation {
  std::string item_id;      ///< the recorded task's item id, 12 digits
  std::string first_value;  ///< decimal text
  std::string last_value;   ///< decimal text
  std::uint64_t reserved_at = 0;  ///< ms since the Unix epoch

  bool operator==(const RollingCodeOfflineReservation&) const = default;
};

/// The rolling-code plan of one program task. The four sequence numbers are decimal texts,
/// kept as they came (rolling_code_values.hpp turns them into numbers).
struct RollingCodeProfile {
  std::uint8_t schema_version = 0;
  std::string id;
  std::string chip_id;
  bool enabled = false;
  std::string memory;  ///< "flash", "eeprom" or "userid"
  std::uint64_t start_address = 0;  ///< in the address units of that memory
  std::string start_value;
  std::string increment;
  std::string total_count;
  std::string used_count;
  bool keep_on_failure = false;  ///< absent: false
  std::uint64_t revision = 0;
  RollingCodeEncoding encoding;
  std::string pic_flash_mode = "retlw";  ///< "retlw" or "raw"; absent: "retlw"
  std::uint64_t updated_at = 0;          ///< ms since the Unix epoch
  /// Absent: the member is left out, so a profile without one is written as before.
  std::optional<RollingCodeOfflineReservation> offline_reserved;

  bool operator==(const RollingCodeProfile&) const = default;
};

/// The `rollingCode` member of a programming request. Read only, never written.
struct RollingCodeReference {
  std::string profile_id;
  std::uint64_t revision = 0;
  std::optional<RollingCodeProfile> profile;   ///< absent or null: none
  std::optional<std::string> conflict_token;   ///< absent or null: none

  bool operator==(const RollingCodeReference&) const = default;
};

/// The one value taken from a profile for one programming run, with its bytes and place.
struct RollingCodeAllocation {
  std::string profile_id;
  std::uint64_t revision = 0;
  std::string value;          ///< decimal text
  std::string display_value;
  std::string payload_hex;    ///< "12 AB"
  std::string storage_hex;    ///< the bytes as laid into memory
  std::string memory;
  std::string address_unit;   ///< "byte" or "word"
  std::uint64_t start_address = 0;
  std::uint64_t location_count = 0;

  bool operator==(const RollingCodeAllocation&) const = default;
};

/// An allocation reserved in the store before the tool runs. JSON: one flat object, the ten
/// allocation members, then `chipId` and `startedAt`.
struct RollingCodePending {
  RollingCodeAllocation allocation;
  std::string chip_id;
  std::uint64_t started_at = 0;  ///< ms since the Unix epoch

  bool operator==(const RollingCodePending&) const = default;
};

// ---- descriptions for the strict reader (strict_json::read<T> and Record fields) ----

const strict_json::Record<RollingCodeOfflineReservation>& json_record(strict_json::Tag<RollingCodeOfflineReservation>);
const strict_json::Record<RollingCodeProfile>& json_record(strict_json::Tag<RollingCodeProfile>);
const strict_json::Record<RollingCodeReference>& json_record(strict_json::Tag<RollingCodeReference>);
const strict_json::Record<RollingCodeAllocation>& json_record(strict_json::Tag<RollingCodeAllocation>);
/// The allocation's members flattened, then `chipId` and `startedAt`; an object only.
const strict_json::Record<RollingCodePending>& json_record(strict_json::Tag<RollingCodePending>);
/// The tagged encoding, read and written wherever it stands: `kind`, then the variant's members.
const strict_json::Codec<RollingCodeEncoding>& json_codec(strict_json::Tag<RollingCodeEncoding>);

/// The encoding from a strict tree: `kind` looked for wherever it stands, then the variant's
/// members (those of the other variant skipped). Also the array form [kind, members...].
/// The reader of json_codec(Tag<RollingCodeEncoding>).
Result<RollingCodeEncoding> read_rolling_code_encoding_value(const strict_json::Value& value);

/// A `picFlashMode` value: "retlw" or "raw", case significant; any other text is refused like
/// an unknown variant ("unknown variant `x`, expected `retlw` or `raw`", with its position).
/// Every record that carries the mode reads it with this reader.
Result<std::string> read_pic_flash_mode(const strict_json::Value& value);
/// The pending record from a strict tree: an object only (the array form is refused).
Result<RollingCodePending> read_rolling_code_pending_value(const strict_json::Value& value);

// ---- value readers: command arguments ----

Result<RollingCodeProfile> read_rolling_code_profile(const Json& value);
Result<RollingCodeEncoding> read_rolling_code_encoding(const Json& value);
Result<RollingCodeReference> read_rolling_code_reference(const Json& value);

// ---- text readers: the store file ----

Result<RollingCodeProfile> read_rolling_code_profile_text(std::string_view text);
Result<RollingCodeEncoding> read_rolling_code_encoding_text(std::string_view text);
Result<RollingCodePending> read_rolling_code_pending_text(std::string_view text);

// ---- writers ----

/// `kind`, then the variant's members in their order.
Json rolling_code_encoding_json(const RollingCodeEncoding& encoding);
/// The fifteen members in their order, defaults included, then `offlineReserved` when present.
Json rolling_code_profile_json(const RollingCodeProfile& profile);
/// The ten members in their order.
Json rolling_code_allocation_json(const RollingCodeAllocation& allocation);
/// The ten allocation members, `chipId`, `startedAt`.
Json rolling_code_pending_json(const RollingCodePending& pending);

/// The profile as a value tree whose objects (the encoding's too) keep their members in
/// ascending byte order of the names: what the conflict token is computed from. The offline
/// reservation is left out: it says nothing about where or how a value is written, and the
/// stored one replaces the page's copy when a run plans.
nlohmann::json rolling_code_profile_tree(const RollingCodeProfile& profile);

}  // namespace pelk
