#pragma once
// The probe: connect a programmer, then run the tool once in no-write mode against a fixed
// part to learn the target's signature, name and voltages.
//
// Threads: blocks the calling thread (the command thread) until the tool has ended.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "programmer/programmer_device.hpp"
#include "programmer/programmer_info.hpp"

namespace pelk {

/// The part the probe asks the tool to talk to.
inline constexpr const char* probe_part = "m328pb";

/// A probe still running after this is stopped: "探测烧录器超时（{seconds} 秒）". The tool's own
/// retries against a silent target end well before it.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{30000};

/// "-C", conf, "-c", "stk500v2", "-p", "m328pb", "-P", endpoint, "-n", "-v"….
std::vector<std::string> build_probe_args(std::string_view endpoint);

/// The connected device with the probe's findings: target name, signature and voltage, the
/// VPP reading (and its time `now_ms` when there is one), the model when one was reported.
ProgrammerDevice apply_probe_findings(ProgrammerDevice connected, const ProgrammerInfo& found,
                                      std::uint64_t now_ms);

/// What a stock avrdude's probe output tells: "device signature = 0x1e9516 (probably m328pb)"
/// gives the signature in display form and the part, "Vtarget : 5.0 V" and "Varef : 12.0 V"
/// (any blanks before the colon) the voltages. Other lines are ignored.
ProgrammerInfo parse_stock_probe_output(std::string_view output);

/// Connects (`connect_programmer`) and probes within `kProbeTimeLimit`. A run that fails without reporting a signature
/// gives the translated tool error; one that reported a signature counts as a success.
Result<ProgrammerDevice> probe_programmer(std::string_view device_id);

}  // namespace pelk
