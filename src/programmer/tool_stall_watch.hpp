#pragma once
// Whether a tool run still gets anywhere. A run makes progress when the tool's percentage rises
// or when it prints a line that is not a complaint; a tool that only complains ("… error:
// timeout", "… warning: retrying", "timeout communicating with programmer") is as stuck as one
// that prints nothing, however it words its complaints. A run without progress for the stall
// limit counts as stalled.
//
// Pure: the owner passes every chunk and the time. Threads: belongs to the thread that runs
// the tool.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelk {

class ToolStallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  /// The limit runs from `now`, the start of the run.
  ToolStallWatch(std::chrono::milliseconds limit, Clock::time_point now) : limit_(limit), last_progress_(now) {}

  /// Follows one output chunk; true when it shows progress (the limit then starts again).
  bool on_output(std::string_view chunk, Clock::time_point now);

  /// True once the run has shown no progress for longer than the limit.
  bool stalled(Clock::time_point now) const { return now - last_progress_ > limit_; }

  std::chrono::milliseconds limit() const { return limit_; }

 private:
  bool shows_progress(std::string_view chunk);

  std::chrono::milliseconds limit_;
  Clock::time_point last_progress_;
  std::optional<std::uint8_t> last_percentage_;
};

/// Whether a line is one of the tool's complaints: an error, a warning, a time-out or a retry
/// (ASCII letter case ignored).
bool is_complaint_line(std::string_view line);


}  // namespace pelk
