#pragma once
// PowerSettings: the power policy every target request carries in its `power` member, and the
// target voltage a target operation sets from it. Pure; any thread.

#include <optional>
#include <string>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

/// Who supplies the target and how. The texts are kept as given; their meaningful values
/// ("programmer"/"external", "vdd-first"/"vpp-first"/"device-default", "hold"/"release") are
/// judged where the settings become tool arguments.
struct PowerSettings {
  std::string source = "external";
  float target_voltage = 5.0F;  // volts
  std::string icsp_power_order = "device-default";
  std::string reset_after_programming = "release";

  bool operator==(const PowerSettings&) const = default;
};

/// How PowerSettings is read (see read_power_settings).
const strict_json::Record<PowerSettings>& json_record(strict_json::Tag<PowerSettings>);

/// Reads an object (members by exact name, each optional, unknown ones ignored) or an array of
/// at most four values in the order source, targetVoltage, icspPowerOrder,
/// resetAfterProgramming. Errors: "invalid type: …, expected struct PowerSettings",
/// "invalid length 5, expected fewer elements in array", or a member's type error.
Result<PowerSettings> read_power_settings(const Json& value);

/// The four members in their declared order.
Json power_settings_json(const PowerSettings& settings);

/// True when the settings exist and their source is "external" (ASCII case ignored).
bool is_external_power(const std::optional<PowerSettings>& power);

/// The voltage a target operation asks the programmer to set: none for an external supply;
/// otherwise the request's own voltage when given, else the settings' voltage; without
/// settings the request's own voltage, if any.
std::optional<float> effective_target_voltage(const std::optional<PowerSettings>& power,
                                              std::optional<float> request_voltage);

}  // namespace pelk
