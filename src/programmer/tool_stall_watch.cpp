#include "programmer/tool_stall_watch.hpp"

#include "common/text.hpp"
#include "programmer/tool_runner_progress.hpp"

namespace pelk {
namespace {

// Distinct complaints remembered; past this a new one no longer counts as progress, so a tool
// that words every complaint afresh cannot keep a run alive for ever.
constexpr std::size_t kMaxComplaintsSeen = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_complaint_line(std::string_view line) {
  for (std::string_view word : {"error", "warning", "timeout", "time-out", "timed out", "retry", "retrying"}) {
    if (text::ascii_icontains(line, word)) return true;
  }
  return false;
}

std::string masked_complaint(std::string_view line) {
  const std::string lower = text::ascii_lowercase(text::trim_white_space(text::trim_line_ends(line)));
  std::string masked;
  for (std::size_t i = 0; i < lower.size();) {
    std::size_t end = i;
    if (lower.compare(i, 2, "0x") == 0 && i + 2 < lower.size() && is_hex_digit(lower[i + 2])) {
      end = i + 2;
      while (end < lower.size() && is_hex_digit(lower[end])) ++end;
    } else {
      while (end < lower.size() && is_digit(lower[end])) ++end;
    }
    if (end > i) {
      masked += '#';
      i = end;
    } else {
      masked += lower[i++];
    }
  }
  return masked;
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
  if (!is_complaint_line(line)) return true;
  if (complaints_seen_.size() >= kMaxComplaintsSeen) return false;
  return complaints_seen_.insert(masked_complaint(line)).second;
}

}  // namespace pelk
