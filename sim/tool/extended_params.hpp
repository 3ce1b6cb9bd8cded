#pragma once
// The programmer's extended parameters ("-x" items) that the simulated firmware knows.

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelk::sim::tool {

struct ExtendedParams {
  bool appinfo = false;
  bool release_target = false;
  bool target_vdd = false;
  bool varef_read = false;  // "varef" without a value
  bool help = false;
  std::optional<float> vtarg;
  std::optional<float> varef;
  std::optional<std::string> power_source;  // programmer | external
  std::optional<std::string> power_order;   // vdd-first | vpp-first | device-default
  std::optional<std::string> reset_after;   // hold | release
  std::optional<bool> preserve_eeprom;
  std::optional<int> workmode;
  // Offline recording and package commands: accepted, not modelled yet.
  std::vector<std::string> offline;

  /// True when an item asks the programmer itself for something (no part needed).
  bool has_programmer_command() const;
};

/// Parses the items in order. `unsupported` names parameters this firmware refuses (the
/// "unsupportedParams" knob). Errors are the tool's "invalid extended parameter" lines.
Result<ExtendedParams> parse_extended_params(const std::vector<std::string>& items,
                                             const std::vector<std::string>& unsupported);

/// The text "-x help" prints.
std::string extended_params_help();

}  // namespace pelk::sim::tool
