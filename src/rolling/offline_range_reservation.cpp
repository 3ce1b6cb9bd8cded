/*
 * Moves a profile's used count past the values an offline range covers, first as arithmetic on
 * spans, then on a loaded state, then on the state file. The decimal texts of profile and range
 * are parsed into spans, the new count is computed from the two, and the profile is changed only
 * after the last possible refusal. The class at the end runs the same step for its dry run and for
 * the real write, and holds the earlier state so that a failed run can be undone.
 */
#include "rolling/offline_range_reservation.hpp"

#include <utility>

#include "rolling/program_rolling_code.hpp"
#include "rolling/rolling_code_store.hpp"

namespace pelk {
namespace {

constexpr RollingValue kMaxIncrement = 255;

/// first + index × step, or the largest value where that does not fit.
RollingValue saturated_value_at(RollingValue first, RollingValue step, std::uint64_t index) {
  // Also keeps the division below from dividing by zero.
  if (index == 0) return first;
  const auto times = static_cast<RollingValue>(index);
  // Tested by division, because the product itself could overflow before it is compared.
  if (step > kMaxRollingValue / times) return kMaxRollingValue;
  const RollingValue span = step * times;
  if (first > kMaxRollingValue - span) return kMaxRollingValue;
  return first + span;
}

/// The online profile's sequence and count; none when it plans no value at all.
struct OnlineSequence {
  RollingSequenceSpan span;
  std::uint64_t used = 0;
};

Result<std::optional<OnlineSequence>> online_sequence(const RollingCodeProfile& profile) {
  auto start = parse_decimal_field(profile.start_value, kStartValueLabel);
  if (!start) return std::move(start).take_error();
  auto increment = parse_decimal_field(profile.increment, kIncrementLabel);
  if (!increment) return std::move(increment).take_error();
  if (*increment < 1 || *increment > kMaxIncrement) return fail("递增量必须为 1-255");
  auto total = parse_decimal_field_message(profile.total_count, kTotalCountLabel);
  if (!total) return std::move(total).take_error();
  auto used = parse_decimal_field_message(profile.used_count, kUsedCountLabel);
  if (!used) return std::move(used).take_error();
  // Looked at after the four texts have parsed, so a malformed field is reported even for a
  // profile that plans nothing.
  if (*total == 0) return std::optional<OnlineSequence>{};
  return std::optional<OnlineSequence>{OnlineSequence{{*start, *increment, *total}, *used}};
}

/// The recording's range; none when it holds no value.
Result<std::optional<RollingSequenceSpan>> offline_span(const OfflineRollingRange& range) {
  auto start = parse_decimal_field(range.start_value, kOfflineStartValueLabel);
  if (!start) return std::move(start).take_error();
  auto increment = parse_decimal_field(range.increment, kOfflineIncrementLabel);
  if (!increment) return std::move(increment).take_error();
  auto total = parse_decimal_field_message(range.total_count, kOfflineTotalCountLabel);
  if (!total) return std::move(total).take_error();
  if (*total == 0) return std::optional<RollingSequenceSpan>{};
  return std::optional<RollingSequenceSpan>{RollingSequenceSpan{*start, *increment, *total}};
}

}  // namespace

// Needs a count of at least 1, since count - 1 would wrap at 0; the parsers above answer none for
// a zero total instead of building such a span.
RollingValue RollingSequenceSpan::last() const { return saturated_value_at(first, step, count - 1); }

namespace {

/// used_count_past_offline_range for the offline values from `offline_first` to `offline_last`.
std::optional<std::uint64_t> used_count_past_values(const RollingSequenceSpan& online, std::uint64_t used,
                                                    RollingValue offline_first, RollingValue offline_last) {
  // A zero count would wrap in last(), and a zero step would divide by zero below.
  if (online.count == 0 || online.step == 0 || used >= online.count) return std::nullopt;
  const RollingValue next = saturated_value_at(online.first, online.step, used);
  // Compares the outer bounds only, not the single values: an offline 11 meets the online sequence
  // 10, 12, 14 although it is not one of its values, and the count then moves to 1.
  const bool meet = offline_last >= online.first && offline_first <= online.last();
  if (!meet || offline_last < next) return std::nullopt;
  // offline_last ≥ next ≥ online.first: the index of the last online value at or below it.
  const RollingValue index = (offline_last - online.first) / online.step;
  // Compared in the wide type before the cast, so that an index beyond 64 bits is capped at the
  // count and not cut to a small number.
  if (index >= static_cast<RollingValue>(online.count - 1)) return online.count;
  return static_cast<std::uint64_t>(index) + 1;
}

}  // namespace

std::optional<std::uint64_t> used_count_past_offline_range(const RollingSequenceSpan& online, std::uint64_t used,
                                                           const RollingSequenceSpan& offline) {
  return used_count_past_values(online, used, offline.first, offline.last());
}

// The failures below return before the first assignment, so a refused call leaves the state as it
// was. A missing profile answers false before the range's texts are parsed.
Result<bool> reserve_offline_range(RollingCodeState& state, std::string_view profile_id,
                                   const OfflineRollingRange& range, const Clock& clock) {
  const auto found = state.profiles.find(std::string(profile_id));
  if (found == state.profiles.end()) return false;
  RollingCodeProfile& profile = found->second;
  auto online = online_sequence(profile);
  if (!online) return std::move(online).take_error();
  auto offline = offline_span(range);
  if (!offline) return std::move(offline).take_error();
  if (!*online || !*offline) return false;

  const auto moved = used_count_past_offline_range((*online)->span, (*online)->used, **offline);
  // Comes before the pending check: a range that moves nothing is accepted even while a value is
  // pending.
  if (!moved) return false;
  // The pending value is the online next value, which the reservation would step over.
  if (state.pending && state.pending->allocation.profile_id == profile_id) return fail(kRollingPendingExists);
  // Read once, so that the reservation and the profile carry the same time.
  const std::uint64_t now = clock.unix_millis();
  profile.used_count = std::to_string(*moved);
  profile.offline_reserved = RollingCodeOfflineReservation{
      range.item_id, rolling_value_decimal((*offline)->first), rolling_value_decimal((*offline)->last()), now};
  profile.updated_at = now;
  return true;
}

// Example: values from 1 in steps of 1, 10 planned, with 6 to 20 reserved, leave the count capped
// at 10. Once 30 are planned the next value would be 11, inside the range, so the count moves to
// 20 and the next value is 21.
Result<bool> move_past_kept_reservation(RollingCodeProfile& profile) {
  if (!profile.offline_reserved) return false;
  auto online = online_sequence(profile);
  if (!online) return std::move(online).take_error();
  if (!*online) return false;
  auto first = parse_decimal_field(profile.offline_reserved->first_value, kOfflineStartValueLabel);
  if (!first) return std::move(first).take_error();
  auto last = parse_decimal_field(profile.offline_reserved->last_value, kOfflineLastValueLabel);
  if (!last) return std::move(last).take_error();
  const auto moved = used_count_past_values((*online)->span, (*online)->used, *first, *last);
  // The count is written only when it rises; a used count is never taken back here.
  if (!moved || *moved <= (*online)->used) return false;
  profile.used_count = std::to_string(*moved);
  return true;
}

std::optional<RollingCodeOfflineReservation> kept_offline_reservation(const RollingCodeProfile* stored,
                                                                      const RollingCodeProfile& submitted,
                                                                      bool reset_counter) {
  if (reset_counter) return std::nullopt;
  if (stored == nullptr) return submitted.offline_reserved;
  if (stored->chip_id != submitted.chip_id) return std::nullopt;
  return stored->offline_reserved;
}

// The clock is held by reference like the guard, so one passed in must outlive this object.
StoredOfflineRangeReservation::StoredOfflineRangeReservation(std::string profile_id, OfflineRollingRange range,
                                                             std::filesystem::path state_path, TaskEditGuard& guard,
                                                             const Clock& clock)
    : profile_id_(std::move(profile_id)),
      range_(std::move(range)),
      state_path_(std::move(state_path)),
      guard_(guard),
      clock_(clock) {}

// Works on a freshly loaded copy that is then dropped. Sharing reserve_offline_range with
// reserve() keeps the refusals of both the same.
Status StoredOfflineRangeReservation::check() const {
  auto state = load_rolling_code_state_file(state_path_);
  if (!state) return std::move(state).take_error();
  auto changed = reserve_offline_range(*state, profile_id_, range_, clock_);
  if (!changed) return std::move(changed).take_error();
  return ok_status();
}

Status StoredOfflineRangeReservation::reserve() {
  // Clears what an earlier call left, so that release() cannot write back a state older than this
  // reservation.
  before_.reset();
  auto state = load_rolling_code_state_file(state_path_);
  if (!state) return std::move(state).take_error();
  // Copied first, because the reservation changes the loaded state in place.
  RollingCodeState before = *state;
  auto changed = reserve_offline_range(*state, profile_id_, range_, clock_);
  if (!changed) return std::move(changed).take_error();
  if (!*changed) return ok_status();
  PELK_TRY_STATUS(save_rolling_code_state_tracked(guard_, state_path_, *state));
  // Set only after the write succeeded: when nothing was saved, release() has nothing to undo.
  before_ = std::move(before);
  return ok_status();
}

// Writes the whole earlier state back, not just the one profile, so any change saved in between
// would be lost; the mutex and guard must stay held from reserve() to here. The kept state is
// cleared only after a successful write, so a failed release can be called again, while a second
// call after success does nothing.
Status StoredOfflineRangeReservation::release() {
  if (!before_) return ok_status();
  PELK_TRY_STATUS(save_rolling_code_state_tracked(guard_, state_path_, *before_));
  before_.reset();
  return ok_status();
}

}  // namespace pelk
