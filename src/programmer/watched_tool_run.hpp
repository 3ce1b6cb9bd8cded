#pragma once
// One run of the programming tool under the guards every run on a programmer shares: the
// port's lock for the run when no session of this process holds it, the presence watch on the
// programmer, the stall limit, a stop on request, and the child killed and waited for however
// the run ends. The device operations' runner and the debug console both run the tool here and
// differ only in what they make of its output and of the end.
//
// A programmer that goes away also loses its sessions in this process.
//
// Threads: runs on the caller's thread (a blocking-pool worker); the hooks are called on it.
// It starts two reader threads and joins them before it returns, except after a failed wait,
// where they end by themselves when the child's pipes close.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "programmer/programmer_presence.hpp"
#include "programmer/tool_output.hpp"
#include "programmer/tool_process.hpp"

namespace pelk {

/// The watches of one run.
struct ToolRunWatch {
  std::chrono::milliseconds stall_limit;     // no progress for this long ends the run
  PresenceProbe presence = endpoint_present;  // how the programmer's presence is seen
  std::chrono::milliseconds poll_period{35};  // how often the stop request is looked at
};

/// What the run's owner does while the tool runs. Every hook may be empty.
struct ToolRunHooks {
  /// The child has started (its readers not yet).
  std::function<void(ToolProcess&)> spawned;
  /// The readers run; the watching loop starts.
  std::function<void()> watching;
  /// One chunk of output; `running` is false for what is left once the child has ended.
  std::function<void(const OutputMessage&, bool running)> output;
  /// Once per pass of the loop, after the output.
  std::function<void()> tick;
  /// Whether the owner asks for the tool to be stopped now.
  std::function<bool()> stop_requested;
};

/// How a watched run ended.
enum class ToolRunEnd {
  Exited,          // the tool ended by itself: `exit`
  Stopped,         // stopped on request: `exit` when the wait after the stop succeeded
  ProgrammerGone,  // the programmer went away; the tool was stopped
  Stalled,         // no progress for the stall limit; the tool was stopped
  NotStarted,      // the port is held elsewhere or the tool could not be started: `error`
  Broken,          // its output could not be read or its state not be asked: `error`
};

struct ToolRunOutcome {
  ToolRunEnd end = ToolRunEnd::Exited;
  std::optional<ToolExit> exit;
  std::string error;
};

/// Runs `launch` against the programmer at `endpoint` (the tool's "-P" text). The start
/// failures are "无法启动 AVRDUDE：{}" with the system's text, or the refusal of a port that
/// another instance holds; what is left of the output after any end but `Broken` goes to the
/// `output` hook.
ToolRunOutcome run_watched_tool(const ToolLaunch& launch, std::string_view endpoint, const ToolRunWatch& watch,
                                const ToolRunHooks& hooks);

}  // namespace pelk
