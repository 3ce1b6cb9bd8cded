#include "rolling/rolling_code_state_record.hpp"

namespace pelk {

const strict_json::Record<RollingCodeState>& json_record(strict_json::Tag<RollingCodeState>) {
  using R = RollingCodeState;
  static const auto record = strict_json::Record<R>("RollingCodeState")
                                 .required("schemaVersion", &R::schema_version)
                                 .required("profiles", &R::profiles)
                                 .optional("pending", &R::pending, read_rolling_code_pending_value);
  return record;
}

Result<RollingCodeState> read_rolling_code_state_text(std::string_view text) {
  return strict_json::read_text<RollingCodeState>(text);
}

Json rolling_code_state_json(const RollingCodeState& state) {
  Json out = Json::object();
  out["schemaVersion"] = state.schema_version;
  Json profiles = Json::object();
  for (const auto& [id, profile] : state.profiles) profiles[id] = rolling_code_profile_json(profile);
  out["profiles"] = std::move(profiles);
  if (state.pending) out["pending"] = rolling_code_pending_json(*state.pending);
  return out;
}

}  // namespace pelk
