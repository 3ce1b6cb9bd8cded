/*
 * Changes the rolling-code store: saves profiles and settles the value a programming run left
 * pending. The store operations take the store lock, then the edit guard, load the state, change
 * it in memory and write it back as a whole, so a refusal on the way returns before the save. The
 * settlement of a run takes no lock itself and works on the state, guard and path its caller hands
 * in. User decisions and run outcomes meet in apply_pending_resolution, which alone counts or
 * releases a value.
 */
#include "rolling/rolling_code_lifecycle.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/stored_text.hpp"
#include "rolling/offline_range_reservation.hpp"
#include "rolling/rolling_code_planning.hpp"
#include "rolling/rolling_code_preview_records.hpp"
#include "rolling/rolling_code_store.hpp"
#include "rolling/rolling_code_values.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoMatchingPending = "没有匹配的未决滚码";
constexpr const char* kPendingProfileMissing = "未决滚码对应的配置不存在";
constexpr const char* kPendingProfileChanged = "未决滚码对应的配置已变化";
constexpr const char* kProfilePending = "当前滚码存在未决烧录结果，不能修改配置";
constexpr const char* kInvalidResolution = "未决滚码处理方式无效";

/// The store file and the edit guard taken in its folder, for one command body.
struct OpenedStore {
  fs::path path;
  TaskEditGuard guard;
};

/// Opens the store under `lock`: refused when an earlier holder broke the lock.
Result<OpenedStore> open_store(const RollingCodeStoreLock& lock, const RollingCodeStores& stores) {
  if (lock.broken()) return fail(kRollingCodeStoreUnavailable);
  auto path = rolling_code_state_path(stores.app);
  if (!path) return std::move(path).take_error();
  auto guard = take_task_edit_lock(stores.edits, path->parent_path());
  if (!guard) return std::move(guard).take_error();
  return OpenedStore{std::move(*path), std::move(*guard)};
}

/// The state read for a change, after write permission is checked.
Result<RollingCodeState> load_for_change(OpenedStore& opened) {
  // Permission comes first, so a caller that may not write is refused before the file is read for
  // the change.
  PELK_TRY_STATUS(require_task_write(opened.guard));
  return load_rolling_code_state_file(opened.path);
}

/// Checks a change of a stored profile on its own chip: the submitted revision must be the
/// stored one, and a sequence that has used values keeps its settings unless it is reset.
Status check_same_chip_change(const RollingCodeProfile& stored, const RollingCodeProfile& submitted,
                              bool reset_counter) {
  // Differs in either direction: with revision 5 stored, both 4 and 6 are refused.
  if (stored.revision != submitted.revision) return fail(kTaskRefreshRequiredMessage);
  auto used = parse_decimal_field_message(stored.used_count, kUsedCountLabel);
  if (!used) return std::move(used).take_error();
  // At a count of 0 the settings may change freely. Once values are used, the count is a position
  // in one particular sequence, and another start value or increment would make it point at
  // different values.
  if (*used > 0 && rolling_code_profile_settings_differ(stored, submitted) && !reset_counter) {
    return fail(kRollingCodeResetRequired);
  }
  return ok_status();
}

/// The texts the store keeps are bounded; the sequence texts are bounded by their reading.
Status check_rolling_code_profile_texts(const RollingCodeProfile& profile) {
  const RollingCodeEncoding::Text* text = profile.encoding.text();
  // An encoding without text parts has no prefix or suffix and is checked with empty ones.
  const std::string_view prefix = text != nullptr ? std::string_view(text->prefix) : std::string_view();
  const std::string_view suffix = text != nullptr ? std::string_view(text->suffix) : std::string_view();
  // A named local, so that the reference below stays valid through the whole check when the
  // profile has no reservation.
  const RollingCodeOfflineReservation none;
  const RollingCodeOfflineReservation& reserved = profile.offline_reserved ? *profile.offline_reserved : none;
  return check_stored_texts("滚码配置 ", {{"id", profile.id},
                                          {"chipId", profile.chip_id},
                                          {"memory", profile.memory},
                                          {"prefix", prefix, kMaxStoredFreeTextChars},
                                          {"suffix", suffix, kMaxStoredFreeTextChars},
                                          {"offlineReserved.itemId", reserved.item_id},
                                          {"offlineReserved.firstValue", reserved.first_value},
                                          {"offlineReserved.lastValue", reserved.last_value}});
}

/// The submitted profile as it will be stored: its count, offline reservation, revision and
/// time stamp set by the rules of a save; every other member (the chip reference too) as
/// submitted.
Result<RollingCodeProfile> revised_profile(const RollingCodeState& state, RollingCodeProfile submitted,
                                           bool reset_counter, const Clock& clock) {
  // Saving raises the revision, and apply_pending_resolution accepts a pending value only at the
  // revision it was reserved with, so a save now would leave it impossible to resolve. A pending
  // value of another profile does not block the save.
  if (state.pending && state.pending->allocation.profile_id == submitted.id) return fail(kProfilePending);
  PELK_TRY_STATUS(check_rolling_code_profile_frame(submitted));
  PELK_TRY_STATUS(check_rolling_code_profile_texts(submitted));
  const auto found = state.profiles.find(submitted.id);
  const RollingCodeProfile* stored = found == state.profiles.end() ? nullptr : &found->second;
  // The same id on another chip counts as a replacement: the revision and settings checks are
  // skipped, and the submitted count is taken.
  const bool same_chip = stored != nullptr && stored->chip_id == submitted.chip_id;
  if (same_chip) PELK_TRY_STATUS(check_same_chip_change(*stored, submitted, reset_counter));

  // The stored count wins over the submitted one, unless the chip changed or the count is reset.
  std::string used = reset_counter ? std::string("0") : same_chip ? stored->used_count : submitted.used_count;
  // With 12 used in the store and 3 submitted, the result is 12 on the same chip, 3 on another
  // chip, and 0 after a reset on either.
  submitted.used_count = std::move(used);
  submitted.offline_reserved = kept_offline_reservation(stored, submitted, reset_counter);
  // A larger planned count must not reach back into the values kept for the offline task.
  auto moved = move_past_kept_reservation(submitted);
  if (!moved) return std::move(moved).take_error();
  // The new revision is higher than both known ones, so references to either stop matching. Stored
  // 7 and submitted 4 on another chip give 8; a new profile submitted with 0 gets 1.
  const std::uint64_t base = stored != nullptr ? std::max(stored->revision, submitted.revision) : submitted.revision;
  submitted.revision = base + 1;
  submitted.updated_at = clock.unix_millis();
  return submitted;
}

/// A profile is saved only when it can plan its next value.
Status check_profile_plans(const RollingCodeProfile& profile) {
  // Passes no regions, so there is no firmware data to conflict with and the result depends on the
  // profile alone.
  auto preview = build_rolling_code_preview(RollingCodePreviewRequest{profile, {}, 1});
  if (!preview) return std::move(preview).take_error();
  return ok_status();
}

// Count raises the used count and clears the pending value. Release clears it without counting, so
// the next plan can hand out the same value again. LeavePending changes nothing, and further plans
// are refused until a user resolves it.
enum class Settlement { Count, Release, LeavePending };

/// What the outcome of a programming run does with its pending value.
Result<Settlement> settlement_for(const RollingCodeState& state, std::optional<AvrdudeRunErrorKind> failure) {
  if (!failure) return Settlement::Count;
  switch (*failure) {
    case AvrdudeRunErrorKind::NotStarted:
      return Settlement::Release;
    case AvrdudeRunErrorKind::Interrupted:
      return Settlement::LeavePending;
    case AvrdudeRunErrorKind::Failed:
      break;
  }
  // Only a failed run gets this far, and it needs the profile because the choice depends on its
  // keep_on_failure. A set flag releases the value for another attempt; otherwise the value counts
  // as used and is skipped.
  if (!state.pending) return fail(kNoMatchingPending);
  const auto found = state.profiles.find(state.pending->allocation.profile_id);
  if (found == state.profiles.end()) return fail(kPendingProfileMissing);
  return found->second.keep_on_failure ? Settlement::Release : Settlement::Count;
}

}  // namespace

// Asks for no write permission, unlike the operations that change the store.
Result<RollingCodeState> load_rolling_code_state(const RollingCodeStores& stores) {
  RollingCodeStoreLock lock(stores.store);
  auto opened = open_store(lock, stores);
  if (!opened) return std::move(opened).take_error();
  return load_rolling_code_state_tracked(opened->guard, opened->path);
}

Result<RollingCodeProfile> save_rolling_code_profile(const RollingCodeStores& stores, RollingCodeProfile profile,
                                                     bool reset_counter) {
  // Held from the read to the save, so two saves cannot both start from the same old state and
  // lose one of the changes.
  RollingCodeStoreLock lock(stores.store);
  auto opened = open_store(lock, stores);
  if (!opened) return std::move(opened).take_error();
  auto state = load_for_change(*opened);
  if (!state) return std::move(state).take_error();

  auto saved = revised_profile(*state, std::move(profile), reset_counter, stores.clock);
  if (!saved) return saved;
  // Checked before the profile enters the map, so one that cannot be planned never reaches the
  // file.
  PELK_TRY_STATUS(check_profile_plans(*saved));
  // Stored as a copy, because the saved profile is also the return value.
  state->profiles.insert_or_assign(saved->id, *saved);
  PELK_TRY_STATUS(save_rolling_code_state_tracked(opened->guard, opened->path, *state));
  return saved;
}

Result<RollingCodeState> resolve_rolling_code_pending(const RollingCodeStores& stores, std::string_view profile_id,
                                                      std::string_view resolution) {
  // Tested before any lock is taken, so an unknown word does not have to wait for a running
  // programming job.
  if (resolution != "used" && resolution != "reuse") return fail(kInvalidResolution);
  RollingCodeStoreLock lock(stores.store);
  auto opened = open_store(lock, stores);
  if (!opened) return std::move(opened).take_error();
  auto state = load_for_change(*opened);
  if (!state) return state;

  // The caller must name the profile it decided on. If another profile's value is pending by now,
  // the decision is not applied to it.
  if (!state->pending || state->pending->allocation.profile_id != profile_id) return fail(kNoMatchingPending);
  PELK_TRY_STATUS(apply_pending_resolution(*state, resolution == "used", stores.clock));
  PELK_TRY_STATUS(save_rolling_code_state_tracked(opened->guard, opened->path, *state));
  return state;
}

// Makes its checks before the first assignment, so a failure leaves the state unchanged with the
// value still pending. It does not save; that is left to the caller.
Status apply_pending_resolution(RollingCodeState& state, bool count_as_used, const Clock& clock) {
  if (!state.pending) return fail(kNoMatchingPending);
  const auto found = state.profiles.find(state.pending->allocation.profile_id);
  if (found == state.profiles.end()) return fail(kPendingProfileMissing);
  RollingCodeProfile& profile = found->second;
  // The revision was recorded when the value was allocated. A different one means the profile has
  // changed since, and the value may not belong to its present sequence.
  if (profile.revision != state.pending->allocation.revision) return fail(kPendingProfileChanged);
  if (count_as_used) {
    auto used = parse_decimal_field_message(profile.used_count, kUsedCountLabel);
    if (!used) return std::move(used).take_error();
    auto total = parse_decimal_field_message(profile.total_count, kTotalCountLabel);
    if (!total) return std::move(total).take_error();
    // Keeps the used count from passing the total. With a total of 100, 99 becomes 100, while 100
    // is refused.
    if (*used >= *total) return fail(kRollingSequenceExhausted);
    profile.used_count = std::to_string(*used + 1);
    profile.updated_at = clock.unix_millis();
  }
  state.pending.reset();
  return ok_status();
}

// Compares the members that decide which value stands at a given position and how it is written.
// The total count and keep_on_failure are left out, so changing them does not call for a reset.
bool rolling_code_profile_settings_differ(const RollingCodeProfile& stored, const RollingCodeProfile& submitted) {
  return stored.start_value != submitted.start_value || stored.increment != submitted.increment ||
         stored.encoding != submitted.encoding || stored.pic_flash_mode != submitted.pic_flash_mode;
}

Status settle_program_rolling_code(RollingCodeState& state, std::optional<AvrdudeRunErrorKind> failure,
                                   TaskEditGuard& guard, const fs::path& path, const Clock& clock) {
  auto settlement = settlement_for(state, failure);
  if (!settlement) return std::move(settlement).take_error();
  // Returns without saving, since the reservation saved before the tool started already holds the
  // pending value.
  if (*settlement == Settlement::LeavePending) return ok_status();
  // Changes the caller's state before the save, so if the save fails the memory copy is settled
  // while the file still shows the value as pending.
  PELK_TRY_STATUS(apply_pending_resolution(state, *settlement == Settlement::Count, clock));
  return save_rolling_code_state_tracked(guard, path, state);
}

Status settle_program_rolling_code(RollingCodeState& state, const AvrdudeRunResult& run, TaskEditGuard& guard,
                                   const fs::path& path, const Clock& clock) {
  // The error is read only for a failed run, as a successful result has none.
  const std::optional<AvrdudeRunErrorKind> failure =
      run.ok() ? std::nullopt : std::optional<AvrdudeRunErrorKind>(run.error().kind);
  return settle_program_rolling_code(state, failure, guard, path, clock);
}

}  // namespace pelk
