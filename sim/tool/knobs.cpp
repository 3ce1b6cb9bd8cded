/*
 * Builds the tool's settings from JSON in two steps: knobs from the state are overlaid with those
 * from the environment, and the merged object is then read into a typed struct. Most values go
 * through small helpers that leave the default in place when a key is missing or has the wrong
 * type. Faults share a pattern: a switch plus an optional percentage, which turns the fault on by
 * itself when the switch is absent.
 */
#include "knobs.hpp"

#include <csignal>
#include <cstdlib>
#include <map>

namespace pelk::sim::tool {
namespace {

template <typename T>
void read(const nlohmann::json& j, const char* key, T& target) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    target = it->get<T>();
  } catch (const nlohmann::json::exception&) {
    // Wrong type: the knob keeps its default.
  }
}

// The type is tested first because get<int> would silently turn 50.5 into 50. Anything but an
// integer leaves the target as it was.
void read_optional(const nlohmann::json& j, const char* key, std::optional<int>& target) {
  int value = 0;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return;
  read(j, key, value);
  target = value;
}

// A boolean knob, or a text naming what it applies to ("flash", a port).
void read_switch(const nlohmann::json& j, const char* key, bool& enabled, std::string& scope) {
  const auto it = j.find(key);
  if (it == j.end()) return;
  // False switches the knob off, a text switches it on and sets the scope, and other types change
  // nothing.
  if (it->is_boolean()) enabled = it->get<bool>();
  if (it->is_string()) {
    enabled = true;
    scope = it->get<std::string>();
  }
}

void read_fault(const nlohmann::json& j, const char* key, const char* at_key, Fault& fault) {
  read(j, key, fault.enabled);
  read_optional(j, at_key, fault.at_percent);
  // {"hangAtPercent": 40} alone enables the fault; with "hang": false beside it the fault stays
  // off, though the percentage is still recorded.
  if (fault.at_percent) fault.enabled = fault.enabled || !j.contains(key);
}

// An integer is taken as the signal number unchecked; an unknown name or another type falls back
// to SIGKILL.
int signal_from(const nlohmann::json& value) {
  static const std::map<std::string, int> kNames = {
      {"SIGKILL", SIGKILL}, {"SIGTERM", SIGTERM}, {"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT},
      {"SIGINT", SIGINT},   {"SIGHUP", SIGHUP},   {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE}};
  if (value.is_number_integer()) return value.get<int>();
  if (value.is_string()) {
    const auto it = kNames.find(value.get<std::string>());
    if (it != kNames.end()) return it->second;
  }
  return SIGKILL;
}

}  // namespace

nlohmann::json merged_knob_json(const nlohmann::json& state_knobs) {
  nlohmann::json merged = state_knobs.is_object() ? state_knobs : nlohmann::json::object();
  const char* env = std::getenv("PELK_SIM_KNOBS");
  if (env == nullptr || *env == '\0') return merged;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // state's knobs stay in force.
  const auto overlay = nlohmann::json::parse(env, nullptr, false);
  if (!overlay.is_object()) return merged;
  // Whole top-level values are replaced, not merged inside, and a null in the overlay hides the
  // state's value.
  for (const auto& [key, value] : overlay.items()) merged[key] = value;
  return merged;
}

Knobs read_knobs(const nlohmann::json& j) {
  Knobs k;
  read_optional(j, "exitCode", k.exit_code);
  read(j, "errorLines", k.error_lines);
  read(j, "stdoutLines", k.stdout_lines);

  // A number or name both enables the signal and selects it, null disables it, and a boolean
  // leaves the number at its default. The contains test must come first, since operator[] on a
  // const object requires the key to exist.
  if (j.contains("signal") && !j["signal"].is_boolean()) {
    k.signal.enabled = !j["signal"].is_null();
    k.signal_number = signal_from(j["signal"]);
  } else {
    read(j, "signal", k.signal.enabled);
  }
  read_optional(j, "signalAtPercent", k.signal.at_percent);
  if (k.signal.at_percent && !j.contains("signal")) k.signal.enabled = true;

  read_fault(j, "timeout", "timeoutAtPercent", k.timeout);
  read_fault(j, "hang", "hangAtPercent", k.hang);
  read_fault(j, "retryTimeouts", "retryTimeoutsAtPercent", k.retry_timeouts);
  if (j.contains("winusbFailure") && j["winusbFailure"].is_string()) {
    k.winusb.enabled = true;
    k.winusb_pipe = j["winusbFailure"].get<std::string>();
  }
  read_optional(j, "winusbFailureAtPercent", k.winusb.at_percent);
  if (k.winusb.at_percent && !j.contains("winusbFailure")) k.winusb.enabled = true;
  // The value may be a text naming a memory, which read_fault does not handle, so its percentage
  // rule is repeated here.
  read_switch(j, "writeFailure", k.write_failure.enabled, k.write_failure_memory);
  read_optional(j, "writeFailureAtPercent", k.write_failure.at_percent);
  if (k.write_failure.at_percent && !j.contains("writeFailure")) k.write_failure.enabled = true;
  read(j, "faultMemory", k.fault_memory);

  read_switch(j, "portOpenFailure", k.port_open_failure, k.port_open_failure_port);
  read(j, "requireSessionOwner", k.require_session_owner);

  // The sign is checked first because reading -1 as unsigned would give a huge offset instead of
  // an error.
  if (j.contains("verifyMismatchAt") && j["verifyMismatchAt"].is_number_integer() &&
      j["verifyMismatchAt"].get<std::int64_t>() >= 0) {
    k.verify_mismatch_at = j["verifyMismatchAt"].get<std::uint64_t>();
  }
  read(j, "verifyMismatchMemory", k.verify_mismatch_memory);

  read(j, "trimTrailingFf", k.trim_trailing_ff);
  read(j, "stepDelayMs", k.step_delay_ms);
  read(j, "progressSteps", k.progress_steps);
  // Zero and negative counts become 1, so later code can rely on at least one step.
  if (k.progress_steps < 1) k.progress_steps = 1;

  read(j, "encoding", k.encoding);
  std::string line_ending;
  read(j, "lineEnding", line_ending);
  // Only the exact text "crlf" selects it; any other value counts as off.
  k.crlf = line_ending == "crlf";

  read(j, "dropVtarget", k.drop_vtarget);
  read(j, "dropVaref", k.drop_varef);
  read(j, "icspIdentityLine", k.icsp_identity_line);
  read(j, "programmerIdentityLine", k.programmer_identity_line);
  read(j, "autoSeat", k.auto_seat);
  read(j, "unsupportedParams", k.unsupported_params);
  read(j, "argvLog", k.argv_log);
  read(j, "vddReadings", k.vdd_readings);
  read(j, "settleReadings", k.settle_readings);
  // The variable only fills an empty path, so a path from the knobs wins over it, unlike the other
  // knobs, where the environment overrides the state.
  if (const char* env = std::getenv("PELK_SIM_ARGV_LOG"); env != nullptr && *env != '\0' && k.argv_log.empty()) {
    k.argv_log = env;
  }
  return k;
}

}  // namespace pelk::sim::tool
