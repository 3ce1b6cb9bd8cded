#pragma once
// run_avrdude: one run of the programming tool for a device operation. Announces the command
// line, logs every output line under "avrdude-output", sends progress records on the
// operation's channel (by time and by the tool's percentages), stops the tool on a cancel
// request while the operation is cancellable, and answers the tool's collected output or a
// classified, translated failure.
//
// It runs the tool under the shared guards of watched_tool_run.hpp: a programmer that goes
// away while the tool runs (its device file or interface disappears) and a run that makes no
// progress for `AvrdudeRunSpec::stall_limit` end the run: the tool is stopped and waited for,
// and the run fails as interrupted. A programmer gone this way also loses its session in this
// process. A writing run that stalls stays refused to a cancel request (its operation cleared
// the cancellable flag before it: stopping a write half way is what the flag guards against);
// the stall limit ends it instead, at most that long after its last progress.
//
// Threads: called on a blocking-pool worker; it starts two reader threads and joins them
// before it returns (except after a failed wait, where they end with the child's pipes).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/events.hpp"
#include "core/operation_manager.hpp"
#include "common/result.hpp"
#include "programmer/programmer_presence.hpp"

namespace pelk {

/// A run that makes no progress for this long is stopped as hung: the tool prints nothing, or
/// only repeats the complaints it has already made. The tool gives up on a silent programmer
/// after its own retries (five rounds of about five seconds per exchange) and says so; twice
/// that without progress means it no longer gets anywhere.
inline constexpr std::chrono::milliseconds kToolStallLimit{60000};

/// The stall limit of the runs of this process: kToolStallLimit unless a host set another
/// (the test host does, so that a stalled run ends within a test's patience).
std::chrono::milliseconds tool_stall_limit();
void set_tool_stall_limit(std::chrono::milliseconds limit);

/// The failure of a run whose programmer went away while the tool ran: a run that writes may
/// have left the chip partly written, any other run wrote nothing.
inline constexpr const char* kProgrammerGoneDuringRun = "烧录器在操作过程中断开连接，芯片可能只写入了一部分";
inline constexpr const char* kProgrammerGoneDuringRead = "烧录器在操作过程中断开连接，芯片未被写入";
const char* programmer_gone_message(bool writes);

/// "烧录器 {seconds} 秒无响应，操作已停止，芯片可能只写入了一部分" for a run that writes,
/// "…，芯片未被写入" for any other.
std::string tool_stalled_message(std::chrono::milliseconds stall_limit, bool writes = true);

/// What the operation tells the runner about one run.
struct AvrdudeRunSpec {
  std::string operation;                  // `operation` of every progress record and output line
  std::string stage;                      // `stage` of every progress record
  std::vector<std::string> region_names;  // regions in the order the tool handles them
  std::string message;                    // `message` of the records; operation of "avrdude-command"
  std::optional<std::chrono::nanoseconds> expected_duration;  // from the caller's start
  std::optional<std::vector<std::uint64_t>> region_weights;   // one per region
  std::uint8_t start_progress = 0;
  std::uint8_t end_progress = 100;  // start_progress <= end_progress
  std::chrono::milliseconds stall_limit = tool_stall_limit();  // no progress for this long stops the run
  PresenceProbe presence = endpoint_present;                   // how the programmer's presence is seen
  // Whether the run may change the chip (program, erase, configuration, write-back, offline
  // recording); reads, verifies and identifications clear it. Only a run that writes says the
  // chip may be partly written when it breaks off.
  bool writes = true;
};

enum class AvrdudeRunErrorKind {
  NotStarted,   // nothing reached the target
  Failed,       // the tool ran and failed
  Interrupted,  // the run broke off; its effect on the target is uncertain
};

struct AvrdudeRunError {
  AvrdudeRunErrorKind kind;
  std::string message;  // a user message, or the bare code "CANCELLED"
};

/// The collected output of a successful run, or its failure.
class [[nodiscard]] AvrdudeRunResult {
 public:
  AvrdudeRunResult(std::string output) : output_(std::move(output)) {}
  AvrdudeRunResult(AvrdudeRunError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& output() const { return output_; }
  std::string take_output() && { return std::move(output_); }
  const AvrdudeRunError& error() const { return *error_; }
  /// For callers that need only the message: the output, or the error's message.
  Result<std::string> as_result() && {
    if (error_) return fail(std::move(error_->message));
    return std::move(output_);
  }

 private:
  std::string output_;
  std::optional<AvrdudeRunError> error_;
};

/// The cancel-check period of the run loop; output and the child's exit wake it at once.
inline constexpr std::chrono::milliseconds kRunnerPollPeriod{35};
/// The least time between two time-driven progress estimates.
inline constexpr std::chrono::milliseconds kTimeProgressPeriod{120};

/// Runs the tool with `args`. `endpoint` names the programmer in translated errors; `cancel`
/// and `cancellable` are the operation's flags, read while the tool runs; records go to
/// `progress_sink`; `started` is the caller's start on the monotonic clock.
AvrdudeRunResult run_avrdude(const std::vector<std::string>& args, std::string_view endpoint,
                             const std::atomic<bool>& cancel, const std::atomic<bool>& cancellable,
                             const ChannelPtr& progress_sink, MonotonicTime started, const AvrdudeRunSpec& spec);

/// The same with an explicit program in place of the runtime's tool.
AvrdudeRunResult run_tool_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  std::string_view endpoint, const std::atomic<bool>& cancel,
                                  const std::atomic<bool>& cancellable, const ChannelPtr& progress_sink,
                                  MonotonicTime started, const AvrdudeRunSpec& spec);

/// The same with the flags of an operation handle.
AvrdudeRunResult run_avrdude(const std::vector<std::string>& args, std::string_view endpoint,
                             const OperationHandle& operation, const ChannelPtr& progress_sink,
                             MonotonicTime started, const AvrdudeRunSpec& spec);

/// The variables a tool child gets on top of the inherited environment:
/// PELK_PROGRAMMER_WINUSB_SESSION_OWNER=1 while this process holds the WinUSB session.
std::vector<std::pair<std::string, std::string>> tool_child_environment();

/// The kind of a failed run from its exit code and collected output.
AvrdudeRunErrorKind classify_tool_failure(std::int32_t exit_code, std::string_view output);

}  // namespace pelk
