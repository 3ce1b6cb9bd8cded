#pragma once
// One run of the simulated tool, from the command line to the exit status.
//
// Flow, as avrdude's main loop: parse the command line, load the definition files (-C), find
// the programmer (-c) and the part (-p), check the extended parameters (-x), open the port
// (-P), talk to the programmer (information, power, voltages, programmer-only commands), then
// the target: identity check, chip erase (-e), the -U and -T actions in order; "avrdude done."
// at the end. Failures print the tool's lines and end with exit code 1.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "config_files.hpp"
#include "extended_params.hpp"
#include "knobs.hpp"
#include "progress.hpp"
#include "sim/common/sim_state.hpp"
#include "sim_target.hpp"
#include "tool_args.hpp"
#include "tool_output.hpp"

namespace pelk::sim::tool {

/// What every step of a run shares.
struct RunContext {
  const ToolArgs& args;
  const Knobs& knobs;
  ToolOutput& out;
  Faults& faults;
  ProgressBar& bar;
  std::optional<std::filesystem::path> state_file;  // absent: nothing is kept
  SimState& state;
  ConfParts conf;
  ExtendedParams ext;
  bool dryrun = false;
  std::optional<float> vdd_reading;  // the supply reading of this run, once taken
};

/// Runs the tool; the result is the process exit code (signal deaths do not return).
int run_tool(const std::vector<std::string>& args);

// ---- Steps, one file each ----

// programmer_lines.cpp
void print_banner(RunContext& ctx);
void print_programmer_block(RunContext& ctx);
Status apply_power_params(RunContext& ctx);
void print_voltage_lines(RunContext& ctx);
Status run_programmer_commands(RunContext& ctx);
void finish_power(RunContext& ctx);

// supply_readings.cpp
float run_vdd_reading(RunContext& ctx);

// identity.cpp
Status check_identity(RunContext& ctx, const SimTarget& target, const ConfPart& conf_part);

// memory_ops.cpp
Status erase_chip(RunContext& ctx, SimTarget& target, const char* reason);
Status run_memory_item(RunContext& ctx, SimTarget& target, const MemoryItem& item);

// terminal.cpp
Status run_terminal_command(RunContext& ctx, SimTarget& target, const std::string& command);

/// Saves the programmer part of `ctx.state` (power, counters) to the state file.
Status commit_programmer(RunContext& ctx);

}  // namespace pelk::sim::tool
