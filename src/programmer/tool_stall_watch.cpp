#include "programmer/tool_stall_watch.hpp"

#include "common/text.hpp"
#include "programmer/tool_runner_progress.hpp"

namespace pelk {

bool is_complaint_line(std::string_view line) {
  for (std::string_view word : {"error", "warning", "timeout", "time-out", "timed out", "retry", "retrying"}) {
    if (text::ascii_icontains(line, word)) return true;
  }
  return false;
}

bool ToolStallWatch::on_output(std::string_view chunk, Clock::time_point now) {
  if (!shows_progress(chunk)) return false;
  last_progress_ = now;
  return true;
}

bool ToolStallWatch::shows_progress(std::string_view chunk) {
  const std::string_view line = text::trim_line_ends(chunk);
  if (text::is_blank(line)) return false;
  if (const auto percentage = chunk_percentage(line)) {
    // A bar that starts again for the next memory is no progress by itself; its rise is.
    const bool rising = !last_percentage_ || *percentage > *last_percentage_;
    last_percentage_ = percentage;
    return rising;
  }
  // A complaint, new or repeated, says the tool is not getting on: a tool whose programmer has
  // stopped answering words its time-outs in several ways while it retries.
  return !is_complaint_line(line);
}

}  // namespace pelk
