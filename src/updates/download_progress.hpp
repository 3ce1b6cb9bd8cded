#pragma once
// The figures and the sending of progress records during a download or an install.

#include <chrono>
#include <cstdint>

#include "core/channel.hpp"
#include "updates/update_progress.hpp"

namespace pelk {

/// Whole milliseconds from `start` to `now` (0 when `now` is not after it).
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

/// min(100, done × 100 ÷ max(total, 1)), the product saturating instead of overflowing.
std::uint8_t progress_percent(std::uint64_t done, std::uint64_t total);

/// Sends one record when there is a channel; a failed send is ignored.
void send_update_progress(Channel* channel, const UpdateProgress& progress);

/// The shortest time between two progress records of a run whose percentage has not moved.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

/// Chooses which of a run's many progress steps (one per piece of a download, one per chunk
/// written) become records: the first, one whose percentage differs from the last record's,
/// the last step, and one at least 100 ms after the last record. Every record is a message to
/// the page; a 50 MB download made thousands of them, now at most about a hundred plus ten a
/// second, while the bar still moves at every percent.
class ProgressPacer {
 public:
  /// Whether the step with `progress` at `now` becomes a record (it then counts as sent);
  /// `last` for a run's final step.
  bool due(std::uint8_t progress, std::chrono::steady_clock::time_point now, bool last = false);

 private:
  bool sent_any_ = false;
  std::uint8_t sent_progress_ = 0;
  std::chrono::steady_clock::time_point sent_at_{};
};

}  // namespace pelk
