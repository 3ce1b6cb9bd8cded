#pragma once
// The claim every tool run and every direct-link exchange takes on the programmer's port, so
// that a serial programmer connected in another instance is never driven from this one. A
// claim holds the port's lock for as long as it lives; inside this process claims share one
// lock (see ProgrammerSessions::claim_port_for_run), so an operation may hold a claim over
// several runs and each run may claim again.
//
// Threads: any thread; a claim may be released on another thread than the one that took it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "programmer/programmer_device.hpp"
#include "programmer/session_lock.hpp"

namespace pelk {

/// A held claim; empty when the endpoint needs none (not a device file: HID, WinUSB).
using PortClaim = std::unique_ptr<HeldSessionLock>;

/// The port a tool command line drives: the value of its last "-P" ("-P" "x" or "-Px").
std::optional<std::string> tool_port_argument(const std::vector<std::string>& args);

/// The claim for one tool run with `args` on the process-wide session. Error:
/// "烧录器已被其他软件连接，请先断开另一软件中的设备。" while another instance holds the port, or
/// the lock's own failure texts.
Result<PortClaim> claim_port_for_tool(const std::vector<std::string>& args);

/// The claim for work on the programmer `device` (its port for a serial interface).
Result<PortClaim> claim_programmer_for_run(const ProgrammerDevice& device);

}  // namespace pelk
