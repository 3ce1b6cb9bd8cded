#pragma once
// The simulator's serve loop on the pseudo-terminal: host bytes in, the engine's answers out.

#include <chrono>

#include "common/result.hpp"
#include "sim/device/device_engine.hpp"
#include "sim/device/linux/pty_port.hpp"
#include "sim/device/linux/unique_fd.hpp"

namespace pelk::sim::device {

struct PtyServeOptions {
  bool watch_stdin = true;                         // stop when stdin reaches end of file
  std::chrono::milliseconds piece_gap{20};         // pause between the pieces of a split answer
  std::chrono::milliseconds partial_timeout{200};  // drop an incomplete frame after this silence
  std::chrono::milliseconds write_patience{1000};  // how long an undrained port may block a write
};

/// Blocks SIGTERM and SIGINT in the calling thread and returns a descriptor that becomes
/// readable when one arrives. Call it before announcing the port, so that a signal sent as
/// soon as the port is known ends the loop cleanly instead of killing the process.
Result<UniqueFd> block_termination_signals();

/// Serves `engine` on `port` until stdin closes (when watched) or `signals` (from
/// block_termination_signals) becomes readable.
Result<void> serve_pty(PtyPort& port, DeviceEngine& engine, const UniqueFd& signals, const PtyServeOptions& options);

}  // namespace pelk::sim::device
