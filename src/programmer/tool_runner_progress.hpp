#pragma once
// The progress model of one tool run: which region the tool is on (from its "-U name:" and
// "Reading name memory" lines), the percentages it prints, and the time-driven estimate.
// Pure: the runner feeds it chunks and elapsed times and sends what it answers.
//
// Threads: one instance belongs to the thread that runs the tool.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

/// A progress value to send, with the region it belongs to (none beyond the region list).
struct ProgressStep {
  std::optional<std::string_view> region;
  std::uint8_t progress = 0;
};

class RunProgressModel {
 public:
  RunProgressModel(const std::vector<std::string>& region_names,
                   const std::optional<std::vector<std::uint64_t>>& region_weights,
                   std::optional<std::chrono::nanoseconds> expected_duration, std::uint8_t start_progress,
                   std::uint8_t end_progress);

  /// The start record: the first region (none for an empty list) at the start progress.
  ProgressStep start() const;
  /// The final record of a successful run: the last region at the end progress.
  ProgressStep finish() const;

  /// Follows one output chunk: moves the current region, and answers a step when the chunk
  /// carries a percentage that raises the progress.
  std::optional<ProgressStep> on_output(std::string_view chunk);

  /// The time-driven estimate at `elapsed` since the caller's start; a step only when it raises
  /// the progress (it stays below the end progress). None without an expected duration.
  std::optional<ProgressStep> on_time(std::chrono::nanoseconds elapsed);

  bool time_driven() const { return expected_duration_.has_value(); }
  std::size_t current_region() const { return current_region_; }
  std::uint8_t last_progress() const { return last_progress_; }

 private:
  std::optional<std::string_view> region_at(std::size_t index) const;
  std::optional<ProgressStep> raise_to(long long value);

  const std::vector<std::string>& region_names_;
  std::vector<std::uint64_t> weights_;
  std::optional<std::chrono::nanoseconds> expected_duration_;
  std::uint8_t start_progress_;
  std::uint8_t end_progress_;
  std::uint8_t last_progress_;
  std::size_t current_region_ = 0;
};

/// The percentage a chunk carries: the ASCII digits directly before its first "%", at most
/// 255 (capped at 100); none without digits or above 255.
std::optional<std::uint8_t> chunk_percentage(std::string_view chunk);

}  // namespace pelk
