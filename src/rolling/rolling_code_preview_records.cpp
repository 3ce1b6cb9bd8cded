/*
 * Maps the preview structs to and from JSON. Each json_record overload pairs member names with
 * struct fields, and the reader and writers leave the actual work to strict_json, which finds the
 * description through the Tag type. The request gets a reader function here; the value, the
 * conflict and the preview get writers. A preview holds lists of values and conflicts, so a change
 * to either of those descriptions also changes the JSON of a whole preview.
 */
#include "rolling/rolling_code_preview_records.hpp"

namespace pelk {

const strict_json::Record<RollingCodePreviewRequest>& json_record(strict_json::Tag<RollingCodePreviewRequest>) {
  using R = RollingCodePreviewRequest;
  // Built on the first call and then shared: a function-local static is initialised once even when
  // threads race, and the returned reference stays valid afterwards.
  static const auto record = strict_json::Record<R>("RollingCodePreviewRequest")
                                 .required("profile", &R::profile)
                                 .required("regions", &R::regions)
                                 .optional("count", &R::count);
  return record;
}

// The nested `profile` goes through RollingCodeProfile's own description, so a refused
// `picFlashMode` there fails the whole request. An absent `count` stays an empty optional.
Result<RollingCodePreviewRequest> read_rolling_code_preview_request(const Json& value) {
  return strict_json::read_json<RollingCodePreviewRequest>(value);
}

const strict_json::Record<RollingCodeValue>& json_record(strict_json::Tag<RollingCodeValue>) {
  using R = RollingCodeValue;
  static const auto record = strict_json::Record<R>("RollingCodeValue")
                                 .required("value", &R::value)
                                 .required("displayValue", &R::display_value)
                                 .required("payloadHex", &R::payload_hex)
                                 .required("storageHex", &R::storage_hex);
  return record;
}

const strict_json::Record<RollingCodeConflict>& json_record(strict_json::Tag<RollingCodeConflict>) {
  using R = RollingCodeConflict;
  static const auto record = strict_json::Record<R>("RollingCodeConflict")
                                 .required("address", &R::address)
                                 .required("originalHex", &R::original_hex)
                                 .required("replacementHex", &R::replacement_hex);
  return record;
}

const strict_json::Record<RollingCodePreview>& json_record(strict_json::Tag<RollingCodePreview>) {
  using R = RollingCodePreview;
  // The members are written in the order of these calls. `first_placement` has no entry, which is
  // what keeps it out of the JSON, and Absent::Omit belongs to `conflictToken`, the member named
  // just before it.
  static const auto record = strict_json::Record<R>("RollingCodePreview")
                                 .required("profileId", &R::profile_id)
                                 .required("revision", &R::revision)
                                 .required("memory", &R::memory)
                                 .required("addressUnit", &R::address_unit)
                                 .required("startAddress", &R::start_address)
                                 .required("endAddress", &R::end_address)
                                 .required("locationCount", &R::location_count)
                                 .required("remainingCount", &R::remaining_count)
                                 .required("exhausted", &R::exhausted)
                                 .required("values", &R::values)
                                 .required("conflicts", &R::conflicts)
                                 .optional("conflictToken", &R::conflict_token)
                                 .when_absent(strict_json::Absent::Omit);
  return record;
}

Json rolling_code_value_json(const RollingCodeValue& value) { return strict_json::write(value); }

Json rolling_code_conflict_json(const RollingCodeConflict& conflict) { return strict_json::write(conflict); }

Json rolling_code_preview_json(const RollingCodePreview& preview) { return strict_json::write(preview); }

}  // namespace pelk
