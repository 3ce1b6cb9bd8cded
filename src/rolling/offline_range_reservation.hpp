#pragma once
// An offline recording's rolling-code range reserved in the online profile it was taken from.
// The programmer counts its stand-alone chips itself and the online profile counts the chips
// programmed here; the two counters stay apart, but a recording whose range lies on values the
// online profile has issued or will issue moves the online counter past the range's last
// value, so that no value is handed out twice. A range that lies wholly below the online next
// value (an overlap over issued values kept on purpose) moves nothing.
//
// The arithmetic is pure. StoredOfflineRangeReservation changes "rolling-code.json" for one
// recording, on the recording's worker thread, while the worker holds the rolling-code store's
// mutex and the task edit guard it was made with (both outlive the object): reserved before
// the recording run, put back exactly as it was when the run fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "rolling/rolling_code_records.hpp"
#include "rolling/rolling_code_state_record.hpp"
#include "rolling/rolling_code_values.hpp"
#include "rolling/task_access.hpp"

namespace pelk {

/// A sequence of `count` values from `first` in steps of `step` (step at least 1, count at
/// least 1).
struct RollingSequenceSpan {
  RollingValue first = 0;
  RollingValue step = 1;
  std::uint64_t count = 1;

  /// first + (count − 1) × step, or the largest value where that does not fit in 128 bits.
  RollingValue last() const;
};

/// The online count after an offline range is reserved in a sequence that has used `used`
/// values: the smallest count whose next value lies above the range's last value, at most the
/// sequence's count. None when nothing moves: the ranges do not meet, the range ends below the
/// next value, or the sequence is used up.
std::optional<std::uint64_t> used_count_past_offline_range(const RollingSequenceSpan& online, std::uint64_t used,
                                                           const RollingSequenceSpan& offline);

/// The offline range of a recording, as its request gives it (decimal texts).
struct OfflineRollingRange {
  std::string item_id;
  std::string start_value;
  std::string increment;
  std::string total_count;
};

/// Reserves `range` in the profile `profile_id` of `state`, in memory: its `usedCount` moved
/// past the range, `offlineReserved` set to the range, `updatedAt` now; the revision stays.
/// Answers whether the state changed: false when the profile is missing or nothing moves.
/// A pending value of that profile that the reservation would step over is refused with
/// kRollingPendingExists; decimal texts that do not parse with their own messages.
Result<bool> reserve_offline_range(RollingCodeState& state, std::string_view profile_id,
                                   const OfflineRollingRange& range, const Clock& clock);

/// Moves the used count of `profile` past the offline range it keeps reserved, when its next
/// value lies in that range: a reservation capped at the planned count is reached again once
/// the planned count grows. Answers whether the count moved; reservation texts that do not
/// parse with their own messages.
Result<bool> move_past_kept_reservation(RollingCodeProfile& profile);

/// The offline reservation a profile keeps when it is saved over `stored` (null: no stored
/// profile under its id): none after a counter reset or a chip change; the stored one on the
/// same chip (the back end writes it, never the page); the submitted one for a new profile,
/// as its count is.
std::optional<RollingCodeOfflineReservation> kept_offline_reservation(const RollingCodeProfile* stored,
                                                                      const RollingCodeProfile& submitted,
                                                                      bool reset_counter);

/// One recording's reservation in the store at `state_path`.
class StoredOfflineRangeReservation {
 public:
  StoredOfflineRangeReservation(std::string profile_id, OfflineRollingRange range, std::filesystem::path state_path,
                                TaskEditGuard& guard, const Clock& clock = system_clock());

  /// The refusals of reserve() (a pending value it would step over, texts that do not parse),
  /// without writing anything: a recording checks them before it touches the programmer.
  Status check() const;

  /// Loads the state and reserves the range; a change is written like every counter change
  /// (write permission, fingerprints checked, the new file remembered) and the state before
  /// it is kept for release().
  Status reserve();

  /// After a failed recording run: the state as it was before reserve(), written back the
  /// same way. Nothing when reserve() changed nothing.
  Status release();

 private:
  std::string profile_id_;
  OfflineRollingRange range_;
  std::filesystem::path state_path_;
  TaskEditGuard& guard_;
  const Clock& clock_;
  std::optional<RollingCodeState> before_;  // set once a reservation was written
};

}  // namespace pelk
