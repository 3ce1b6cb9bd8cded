/*
 * Carries one programming run's rolling code from planning to settlement. plan reads the store
 * file, lays one value into the prepared regions and keeps the changed state in state_ without
 * saving it. record_reservation writes that copy to the store, and settle later resolves the
 * pending value in the same copy. Both refuse while state_ is empty, so a successful plan has to
 * come first.
 */
#include "rolling/program_rolling_code.hpp"

#include <string>
#include <utility>

#include "operations/region_images.hpp"
#include "rolling/offline_range_reservation.hpp"
#include "rolling/rolling_code_images.hpp"
#include "rolling/rolling_code_lifecycle.hpp"
#include "rolling/rolling_code_planning.hpp"
#include "rolling/rolling_code_store.hpp"
#include "rolling/rolling_code_values.hpp"

namespace pelk {

StoredProgramRollingCode::StoredProgramRollingCode(std::optional<RollingCodeReference> reference,
                                                   std::filesystem::path state_path, TaskEditGuard& guard,
                                                   const Clock& clock)
    : reference_(std::move(reference)), state_path_(std::move(state_path)), guard_(guard), clock_(clock) {}

Status StoredProgramRollingCode::check_profile(const RollingCodeProfile& profile,
                                               const FirmwareActionRequest& request) const {
  // Dereferences reference_, so plan tests it before calling here. The revision must be equal, not
  // merely recent enough: each save of a profile raises it, so a reference made before the save no
  // longer matches.
  const bool unchanged = profile.enabled && profile.chip_id == request.chip_id &&
                         profile.id == reference_->profile_id && profile.revision == reference_->revision;
  if (!unchanged) return fail(kRollingProfileChanged);
  return ok_status();
}

namespace {

/// A profile copy sent with the request must not be older than the stored profile of its id
/// on the same chip: planning on an older copy would hand out a value already used and lower
/// the stored count when the reservation saves the copy. Refused as a stale save is.
Status check_copy_is_current(const RollingCodeProfile& copy, const RollingCodeState& state) {
  const auto found = state.profiles.find(copy.id);
  // An id not stored yet, or stored for another chip, has no count the copy could fall behind.
  if (found == state.profiles.end() || found->second.chip_id != copy.chip_id) return ok_status();
  const RollingCodeProfile& stored = found->second;
  if (stored.revision != copy.revision) return fail(kTaskRefreshRequiredMessage);
  auto stored_used = parse_decimal_field_message(stored.used_count, kUsedCountLabel);
  if (!stored_used) return std::move(stored_used).take_error();
  auto copy_used = parse_decimal_field_message(copy.used_count, kUsedCountLabel);
  if (!copy_used) return std::move(copy_used).take_error();
  // Compared as numbers because the fields are texts, where "9" would sort after "10". With 12
  // values used in the store, a copy with 11 is refused, while 12 or 13 passes.
  if (*copy_used < *stored_used) return fail(kTaskRefreshRequiredMessage);
  return ok_status();
}

}  // namespace

Result<Json> StoredProgramRollingCode::plan(const CatalogIndexEntry& entry, const FirmwareActionRequest& request,
                                            std::vector<PreparedRegion>& prepared,
                                            const std::filesystem::path& temp_dir) {
  if (!reference_) return fail(kRollingNoProfile);
  auto state = load_rolling_code_state_file(state_path_);
  if (!state) return std::move(state).take_error();
  // The state has room for one pending value, whichever profile it belongs to. Planning now would
  // overwrite it further down and lose the unresolved result.
  if (state->pending) return fail(kRollingPendingExists);
  auto profile = find_rolling_code_profile(reference_->profile, state->profiles, reference_->profile_id);
  if (!profile) return fail(kRollingNoProfile);
  PELK_TRY_STATUS(check_profile(*profile, request));
  if (reference_->profile) PELK_TRY_STATUS(check_copy_is_current(*profile, *state));

  auto preview =
      build_rolling_code_preview(RollingCodePreviewRequest{*profile, clone_firmware_regions(request.regions), 1});
  if (!preview) return std::move(preview).take_error();
  // Equal texts, or both absent: a token the preview does not ask for is refused as well.
  if (preview->conflict_token != reference_->conflict_token) return fail(kRollingConflictUnconfirmed);
  auto placement = take_rolling_code_allocation(preview->exhausted, std::move(preview->first_placement));
  if (!placement) return std::move(placement).take_error();
  // Tested before the image is built, so a refusal leaves both the region list and the temporary
  // folder untouched.
  if (placement->allocation.memory == "flash" && !request.erase_before_write) return fail(kRollingFlashNeedsErase);
  PELK_TRY_STATUS(build_rolling_code_write_image(entry, *placement, prepared,
                                                 rolling_code_image_path(temp_dir, placement->allocation.memory)));

  // Copied out because the profile itself is moved into the map under this id.
  const std::string profile_id = profile->id;
  // The offline reservation is the store's: a page's copy never brings its own.
  const auto stored = state->profiles.find(profile_id);
  profile->offline_reserved =
      kept_offline_reservation(stored == state->profiles.end() ? nullptr : &stored->second, *profile, false);
  // The used count is not raised here. With 7 values used the stored profile still says 7 while
  // the value is pending, and becomes 8 only if the settlement counts it.
  state->profiles.insert_or_assign(profile_id, std::move(*profile));
  state->pending = RollingCodePending{placement->allocation, request.chip_id, clock_.unix_millis()};
  // Kept last, so a plan that fails at an earlier step leaves nothing for record_reservation to
  // save.
  state_ = std::move(*state);
  return rolling_code_allocation_json(placement->allocation);
}

// Leaves state_ in place after the save, because settle needs the same copy to find the pending
// value.
Status StoredProgramRollingCode::record_reservation() {
  if (!state_) return fail(kRollingNoProfile);
  return save_rolling_code_state_tracked(guard_, state_path_, *state_);
}

Status StoredProgramRollingCode::settle(ProgramRunOutcome outcome) {
  if (!state_) return fail(kRollingNoProfile);
  return settle_program_rolling_code(*state_, settlement_failure_kind(outcome), guard_, state_path_, clock_);
}

std::filesystem::path rolling_code_image_path(const std::filesystem::path& temp_dir, std::string_view memory) {
  return temp_dir / (std::string(memory) + "-rolling-code.hex");
}

// Decides what settle does: no kind counts the value, NotStarted releases it, Interrupted leaves
// it pending, and Failed lets the profile's keep_on_failure choose between counting and releasing.
// ToolFailure shares the final return.
std::optional<AvrdudeRunErrorKind> settlement_failure_kind(ProgramRunOutcome outcome) {
  switch (outcome) {
    case ProgramRunOutcome::Success:
      return std::nullopt;
    case ProgramRunOutcome::NotStarted:
      return AvrdudeRunErrorKind::NotStarted;
    case ProgramRunOutcome::Undetermined:
      return AvrdudeRunErrorKind::Interrupted;
    case ProgramRunOutcome::ToolFailure:
      break;
  }
  return AvrdudeRunErrorKind::Failed;
}

}  // namespace pelk
