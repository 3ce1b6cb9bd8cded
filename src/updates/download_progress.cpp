/*
 * Computes the time and percentage figures for progress records, sends the records and limits how
 * often a run produces them.
 */
#include "updates/download_progress.hpp"

#include <algorithm>
#include <limits>

namespace pelk {

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::uint8_t progress_percent(std::uint64_t done, std::uint64_t total) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Half of the work, 50 of 200, gives 5000 / 200 = 25. With a total of 0 the divisor becomes 1,
  // so 0 done gives 0 and anything more gives 100.
  const std::uint64_t product = done > kMax / 100 ? kMax : done * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, product / std::max<std::uint64_t>(total, 1)));
}

void send_update_progress(Channel* channel, const UpdateProgress& progress) {
  if (channel != nullptr) channel->send(update_progress_text(progress));
}

bool ProgressPacer::due(std::uint8_t progress, std::chrono::steady_clock::time_point now, bool last) {
  // Skipped steps leave the stored state alone, so the interval runs from the last record sent:
  // after one at 0 ms, steps at 60 and 90 ms with the same percentage are skipped and one at 100
  // ms is due.
  const bool due = !sent_any_ || last || progress != sent_progress_ || now - sent_at_ >= kProgressInterval;
  if (due) {
    sent_any_ = true;
    sent_progress_ = progress;
    sent_at_ = now;
  }
  return due;
}

}  // namespace pelk
