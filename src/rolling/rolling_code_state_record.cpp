/*
 * One table of members serves both directions, so reading and writing cannot drift apart in names
 * or in which member may be left out.
 */
#include "rolling/rolling_code_state_record.hpp"

namespace pelk {

const strict_json::Record<RollingCodeState>& json_record(strict_json::Tag<RollingCodeState>) {
  using R = RollingCodeState;
  // Built on the first call and then shared; being static, it outlives every reference handed out.
  static const auto record = strict_json::Record<R>("RollingCodeState")
                                 .required("schemaVersion", &R::schema_version)
                                 .required("profiles", &R::profiles)
                                 .optional("pending", &R::pending)
                                 .when_absent(strict_json::Absent::Omit);
  return record;
}

Result<RollingCodeState> read_rolling_code_state_text(std::string_view text) {
  return strict_json::read_text<RollingCodeState>(text);
}

Json rolling_code_state_json(const RollingCodeState& state) { return strict_json::write(state); }

}  // namespace pelk
