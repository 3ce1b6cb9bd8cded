/*
 * Builds one tool command line that can set the programmer's supply and always asks for the target
 * VDD, runs it and picks the measured number out of the output. The voltage is checked and
 * corrected while the arguments are built, so a refused one never reaches the tool. A stock tool
 * takes another path: reads go over the direct link and sets are refused.
 */
#include "power/target_supply.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/number_text.hpp"
#include "core/process_flags.hpp"
#include "programmer/command_line.hpp"
#include "programmer/link_facts.hpp"
#include "programmer/tool_build.hpp"
#include "programmer/programmer_info.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

constexpr const char* kNoReading =
    "AVRDUDE 未返回目标端 VDD 实测值，请确认内置 AVRDUDE 与烧录器固件支持 target-vdd。";

/// The supply command line: no part, always at least one "-v".
Result<std::vector<std::string>> supply_args(const ProgrammerDevice& programmer, std::string_view protocol,
                                             const TargetVoltageRequest& request) {
  auto programmer_id = avrdude_programmer_id(protocol);
  if (!programmer_id) return std::move(programmer_id).take_error();
  std::vector<std::string> args{"-C", avrdude_conf_path(), "-c", *programmer_id, "-P", programmer.endpoint};
  // A setting of 0 still gives one "-v", and 9 gives four.
  const int verbosity = std::clamp<int>(avrdude_verbosity().load(), 1, 4);
  for (int i = 0; i < verbosity; ++i) args.emplace_back("-v");
  if (request.set_voltage) {
    const float wanted = *request.set_voltage;
    // NaN needs the isfinite test, as both comparisons are false for it. The limits themselves are
    // accepted.
    if (!std::isfinite(wanted) || wanted < 1.8F || wanted > 6.0F) return fail("目标电压必须在 1.8-6.0 V 范围内");
    // The range applies to the wanted voltage, not the corrected one: with the default
    // compensation 5.0 V is sent as "vtarg=5.70", and 6.0 V as 6.70.
    auto set = calibrated_set_voltage(programmer.endpoint, wanted);
    if (!set) return std::move(set).take_error();
    args.insert(args.end(), {"-x", "power-source=programmer", "-x", "vtarg=" + fixed_text(*set, 2)});
  }
  args.insert(args.end(), {"-x", "target-vdd"});
  return args;
}

}  // namespace

std::optional<float> parse_target_voltage_output(std::string_view output) {
  static constexpr std::string_view kPhrases[] = {"target pin vdd value read as", "target voltage value read as",
                                                  "vtarget"};
  return find_labelled_number(output, kPhrases);
}

Result<float> apply_target_voltage(const ProgrammerDevice& programmer, std::string_view protocol,
                                   const TargetVoltageRequest& request, const std::atomic<bool>* cancel,
                                   const VoltageCommandOptions& options) {
  // Built even for a stock tool, so an unsupported protocol or a voltage out of range reports its
  // own error first.
  auto args = supply_args(programmer, protocol, request);
  if (!args) return std::move(args).take_error();
  if (is_stock_tool()) {
    // A stock tool can neither switch the programmer's supply nor read it back ("target-vdd");
    // the programmer's STK500v2 firmware measures VDD for the direct link as well.
    if (request.set_voltage) return fail(stock_tool_refusal("power-source=programmer"));
    // Neither the cancel flag nor the options reach this read.
    return read_target_voltage_over_link(programmer);
  }
  auto output = run_voltage_command(*args, programmer.endpoint, cancel, options);
  if (!output) return std::move(output).take_error();
  auto measured = parse_target_voltage_output(*output);
  if (!measured) return fail(kNoReading);
  return *measured;
}

Result<float> check_external_power(const CatalogIndexEntry& entry, const ProgrammerDevice& programmer,
                                   std::string_view protocol, const VoltageCommandOptions& options) {
  // The empty request keeps this a pure read, so the programmer's supply is not switched onto a
  // powered target. No cancel flag is passed.
  auto measured = apply_target_voltage(programmer, protocol, TargetVoltageRequest{}, nullptr, options);
  if (!measured) return measured;
  const float vdd = *measured;
  // The limits are inclusive: for a 2.7-5.5 V device, 5.5 passes and 5.6 fails.
  if (!std::isfinite(vdd) || vdd < entry.vcc_min || vdd > entry.vcc_max) {
    return fail("外部供电目标 VDD " + fixed_text(vdd, 2) + " V 超出 " + entry.name + " 允许范围 " +
                fixed_text(entry.vcc_min, 2) + "-" + fixed_text(entry.vcc_max, 2) + " V");
  }
  return vdd;
}

}  // namespace pelk
