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

}  // namespace pelk
