#include "rolling/rolling_code_preview_records.hpp"

namespace pelk {

const strict_json::Record<RollingCodePreviewRequest>& json_record(strict_json::Tag<RollingCodePreviewRequest>) {
  using R = RollingCodePreviewRequest;
  static const auto record = strict_json::Record<R>("RollingCodePreviewRequest")
                                 .required("profile", &R::profile)
                                 .required("regions", &R::regions)
                                 .optional("count", &R::count);
  return record;
}

Result<RollingCodePreviewRequest> read_rolling_code_preview_request(const Json& value) {
  return strict_json::read_json<RollingCodePreviewRequest>(value);
}

Json rolling_code_value_json(const RollingCodeValue& value) {
  Json out = Json::object();
  out["value"] = value.value;
  out["displayValue"] = value.display_value;
  out["payloadHex"] = value.payload_hex;
  out["storageHex"] = value.storage_hex;
  return out;
}

Json rolling_code_conflict_json(const RollingCodeConflict& conflict) {
  Json out = Json::object();
  out["address"] = conflict.address;
  out["originalHex"] = conflict.original_hex;
  out["replacementHex"] = conflict.replacement_hex;
  return out;
}

Json rolling_code_preview_json(const RollingCodePreview& preview) {
  Json values = Json::array();
  for (const auto& value : preview.values) values.push_back(rolling_code_value_json(value));
  Json conflicts = Json::array();
  for (const auto& conflict : preview.conflicts) conflicts.push_back(rolling_code_conflict_json(conflict));
  Json out = Json::object();
  out["profileId"] = preview.profile_id;
  out["revision"] = preview.revision;
  out["memory"] = preview.memory;
  out["addressUnit"] = preview.address_unit;
  out["startAddress"] = preview.start_address;
  out["endAddress"] = preview.end_address;
  out["locationCount"] = preview.location_count;
  out["remainingCount"] = preview.remaining_count;
  out["exhausted"] = preview.exhausted;
  out["values"] = std::move(values);
  out["conflicts"] = std::move(conflicts);
  if (preview.conflict_token) out["conflictToken"] = *preview.conflict_token;
  return out;
}

}  // namespace pelk
