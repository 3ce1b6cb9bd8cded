/*
 * Converts the power policy to and from JSON through one shared record, and derives from it the
 * voltage an operation should set.
 */
#include "power/power_settings.hpp"

#include "common/text.hpp"

namespace pelk {

const strict_json::Record<PowerSettings>& json_record(strict_json::Tag<PowerSettings>) {
  using R = PowerSettings;
  // Built once, on first use. Since each member falls back to its default, an empty object reads
  // as an external supply.
  static const auto record = strict_json::Record<R>("PowerSettings")
                                 .with_default("source", &R::source)
                                 .with_default("targetVoltage", &R::target_voltage)
                                 .with_default("icspPowerOrder", &R::icsp_power_order)
                                 .with_default("resetAfterProgramming", &R::reset_after_programming);
  return record;
}

Result<PowerSettings> read_power_settings(const Json& value) { return strict_json::read_json<PowerSettings>(value); }

Json power_settings_json(const PowerSettings& settings) { return strict_json::write(settings); }

bool is_external_power(const std::optional<PowerSettings>& power) {
  return power.has_value() && text::ascii_iequals(power->source, "external");
}

std::optional<float> effective_target_voltage(const std::optional<PowerSettings>& power,
                                              std::optional<float> request_voltage) {
  if (!power) return request_voltage;
  // Must precede the request's voltage: an external supply with a request of 3.3 V yields none.
  // For a programmer supply set to 5.0 V, that request yields 3.3, and no request yields 5.0.
  if (is_external_power(power)) return std::nullopt;
  return request_voltage ? request_voltage : std::optional<float>(power->target_voltage);
}

}  // namespace pelk
