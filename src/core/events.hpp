#pragma once
// Progress records on a command's onEvent channel and the two broadcast events
// "avrdude-command" and "avrdude-output". All are best effort: failures are dropped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"

namespace pelk {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct OperationProgressEvent {
  std::string operation;
  std::string stage;
  std::optional<std::string> region;
  std::uint8_t progress = 0;
  std::uint64_t elapsed_ms = 0;
  std::string message;
  bool cancellable = false;
};

/// Compact JSON text, keys: operation, stage, region, progress, elapsedMs, message, cancellable.
std::string to_json_text(const OperationProgressEvent& event);

/// Whole milliseconds of a duration (truncated; 0 for a negative one).
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

/// Whole milliseconds since `started`.
std::uint64_t elapsed_ms_since(MonotonicTime started);

/// Sends one progress record on `sink` (a null sink or a failed send is ignored).
void emit_operation_progress(const ChannelPtr& sink, MonotonicTime started,
                             std::string_view operation, std::string_view stage,
                             std::optional<std::string_view> region, std::uint8_t progress,
                             std::string_view message, bool cancellable);

/// The power check step: stage "power-check", no region, progress 1, not cancellable.
void emit_power_check_progress(const ChannelPtr& sink, MonotonicTime started,
                               std::string_view operation, std::string_view message);

/// "avrdude-command" with {operation, commandLine}, by the broadcast delivery rule.
void emit_avrdude_command_line(std::string_view operation, std::string_view command_line);

/// "avrdude-output" with {operation, stream, line}: CR and LF are removed from both ends of
/// the line; a line that is then empty or only white space is not sent.
void log_avrdude_output(std::string_view operation, std::string_view stream, std::string_view line);

}  // namespace pelk
