/*
 * Turns a tool run's output and elapsed time into progress values between a start and an end.
 * on_output and on_time share one last value: both compute a candidate, clamp it to a byte and
 * hand it to raise_to, which lets through only a rise. Output chunks also move the current region,
 * which decides what part of the weighted span a printed percentage fills. start and finish answer
 * the fixed first and last records and leave that state alone.
 */
#include "programmer/tool_runner_progress.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace pelk {
namespace {

// The region weights: the caller's, when there is one per region and not all are zero; else
// one each (a single one without regions).
std::vector<std::uint64_t> usable_weights(const std::vector<std::string>& names,
                                          const std::optional<std::vector<std::uint64_t>>& weights) {
  if (weights && weights->size() == names.size() &&
      std::any_of(weights->begin(), weights->end(), [](std::uint64_t w) { return w != 0; })) {
    return *weights;
  }
  // At least one entry, so that on_output can take weights_.size() - 1 without wrapping, and a run
  // without regions fills the whole span with its single weight.
  return std::vector<std::uint64_t>(std::max<std::size_t>(names.size(), 1), 1);
}

// The range is checked before the cast, since converting an out-of-range double to an integer is
// undefined.
long long clamp_to_byte(double value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value > 255) return 255;
  return static_cast<long long>(value);
}

}  // namespace

std::optional<std::uint8_t> chunk_percentage(std::string_view chunk) {
  const std::size_t percent = chunk.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  std::size_t first = percent;
  while (first > 0 && chunk[first - 1] >= '0' && chunk[first - 1] <= '9') --first;
  if (first == percent) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = first; i < percent; ++i) {
    value = value * 10 + static_cast<unsigned>(chunk[i] - '0');
    // Checked after each digit, so a long run of digits ends here before it can overflow: "150%"
    // comes out as 100, "256%" as none.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(std::min(value, 100U));
}

// Keeps a reference to region_names, and the steps carry views into its strings, so the caller's
// list must outlive the model and every step taken from it.
RunProgressModel::RunProgressModel(const std::vector<std::string>& region_names,
                                   const std::optional<std::vector<std::uint64_t>>& region_weights,
                                   std::optional<std::chrono::nanoseconds> expected_duration,
                                   std::uint8_t start_progress, std::uint8_t end_progress)
    : region_names_(region_names),
      weights_(usable_weights(region_names, region_weights)),
      expected_duration_(expected_duration),
      start_progress_(start_progress),
      end_progress_(end_progress),
      last_progress_(start_progress) {}

std::optional<std::string_view> RunProgressModel::region_at(std::size_t index) const {
  if (index >= region_names_.size()) return std::nullopt;
  return std::string_view(region_names_[index]);
}

ProgressStep RunProgressModel::start() const { return ProgressStep{region_at(0), start_progress_}; }

ProgressStep RunProgressModel::finish() const {
  if (region_names_.empty()) return ProgressStep{std::nullopt, end_progress_};
  return ProgressStep{std::string_view(region_names_.back()), end_progress_};
}

std::optional<ProgressStep> RunProgressModel::raise_to(long long value) {
  if (value <= last_progress_) return std::nullopt;
  // The cast loses nothing because both callers clamp to 0..255 first.
  last_progress_ = static_cast<std::uint8_t>(value);
  return ProgressStep{region_at(current_region_), last_progress_};
}

std::optional<ProgressStep> RunProgressModel::on_output(std::string_view chunk) {
  const std::string lowered = text::ascii_lowercase(chunk);
  for (std::size_t i = 0; i < region_names_.size(); ++i) {
    const std::string& name = region_names_[i];
    // The chunk is lowercased but the name is used as given, so names must be lowercase to match.
    // The region moves before the percentage is read, so a chunk with both counts for the new
    // region.
    if (lowered.find("-u " + name + ":") != std::string::npos ||
        lowered.find("reading " + name + " memory") != std::string::npos) {
      current_region_ = i;
      break;
    }
  }
  const auto percentage = chunk_percentage(chunk);
  if (!percentage) return std::nullopt;

  const std::size_t k = std::min(weights_.size() - 1, current_region_);
  double done = 0;
  double total = 0;
  for (std::size_t i = 0; i < weights_.size(); ++i) {
    if (i < k) done += static_cast<double>(weights_[i]);
    total += static_cast<double>(weights_[i]);
  }
  if (total == 0) total = 1;
  const double current = static_cast<double>(weights_[k]);
  const double span = static_cast<double>(end_progress_) - static_cast<double>(start_progress_);
  // With weights 1 and 3, a span from 10 to 90 and 50% in the second region, (1 + 1.5) / 4 * 80 +
  // 10 gives 60.
  const double value = std::round((done + current * *percentage / 100.0) / total * span + start_progress_);
  return raise_to(clamp_to_byte(value));
}

std::optional<ProgressStep> RunProgressModel::on_time(std::chrono::nanoseconds elapsed) {
  if (!expected_duration_) return std::nullopt;
  const double elapsed_s = std::chrono::duration<double>(elapsed).count();
  const double expected_s = std::chrono::duration<double>(*expected_duration_).count();
  double fraction = elapsed_s / expected_s;
  if (!(fraction < 0.99)) fraction = 0.99;  // also a zero expectation (inf or NaN)
  const double span = static_cast<double>(end_progress_) - static_cast<double>(start_progress_);
  long long value = clamp_to_byte(std::floor(fraction * span + start_progress_));
  // Matters when start and end are equal: with both at 100 the estimate is 100, becomes 99 here,
  // and raise_to drops it.
  value = std::min<long long>(value, end_progress_ == 0 ? 0 : end_progress_ - 1);
  return raise_to(value);
}

}  // namespace pelk
