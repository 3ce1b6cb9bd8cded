#pragma once
// One run of the debug console: the tool started with the arguments of a debug request, every
// output line and the console's own notices sent on the command's channel, a stop on request,
// and the exit code as the result. Unlike the target operations' runner it emits no broadcast
// events and no progress records, translates no errors, treats a non-zero exit code as a normal
// result and ends a stop with `cancelled` instead of an error.
//
// It runs the tool under the same guards as the device operations (watched_tool_run.hpp): the
// port's lock for the run, the presence watch on the request's port, the stall limit. A
// programmer that goes away or a run without progress ends the session with the runner's
// texts; a request that writes, erases or carries terminal commands says the chip may be
// partly written.
//
// Threads: runs on a blocking-pool worker with two reader threads of its own; the cancel flag
// is set by another thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/events.hpp"
#include "programmer/debug_request.hpp"
#include "programmer/programmer_presence.hpp"

namespace pelk {

struct AvrdudeDebugResult {
  std::string command_line;
  std::optional<std::int32_t> exit_code;  // none when the stopped tool could not be waited for
  std::uint64_t elapsed_ms = 0;
  bool cancelled = false;
};

/// {commandLine, exitCode, elapsedMs, cancelled}.
Json to_json(const AvrdudeDebugResult& result);

/// The cancel-check period of the console's loop; output and the tool's exit wake it at once.
inline constexpr std::chrono::milliseconds kDebugPollPeriod{30};

/// Builds the request's arguments and runs the runtime's tool with them. A refused request
/// fails with its text before anything is sent or started.
Result<AvrdudeDebugResult> run_avrdude_debug_session(const AvrdudeDebugRequest& request,
                                                     const std::atomic<bool>& cancel, const ChannelPtr& on_event);

/// The watches of a console run: the process's stall limit and the running application's
/// look at the port, unless a test gives its own.
struct DebugRunWatch {
  std::optional<std::chrono::milliseconds> stall_limit;  // none: tool_stall_limit()
  PresenceProbe presence = endpoint_present;
};

/// Runs `program` with the preview's arguments (the runtime's tool, or a test's program). The
/// programmer watched is the one the arguments name after "-P".
Result<AvrdudeDebugResult> run_debug_program(const std::filesystem::path& program, const AvrdudeDebugPreview& preview,
                                             const std::atomic<bool>& cancel, const ChannelPtr& on_event,
                                             const DebugRunWatch& watch = {});

/// Whether a console run may change the chip: it writes a memory, erases, or carries terminal
/// commands (which may write).
bool debug_run_writes(const AvrdudeDebugPreview& preview);

/// The port a console run drives: the argument after "-P", or empty.
std::string debug_run_port(const std::vector<std::string>& args);

/// Sends {stream, line, elapsedMs} for a line without its CR and LF ends; nothing for a line
/// that is then empty or only white space. A failed send is dropped.
void send_avrdude_debug_line(const ChannelPtr& on_event, MonotonicTime start, std::string_view stream,
                             std::string_view line);

}  // namespace pelk
