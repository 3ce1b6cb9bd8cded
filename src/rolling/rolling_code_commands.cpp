/*
 * Connects the router to the rolling-code store operations and turns their results into JSON.
 * Handlers with arguments read them first, so a bad argument is reported before the store is
 * locked. The store bundle is then built for that one call, and an error from the operation is
 * passed on unchanged.
 */
#include "rolling/rolling_code_commands.hpp"

#include <memory>

#include "rolling/commands.hpp"
#include "rolling/rolling_code_lifecycle.hpp"
#include "rolling/rolling_code_records.hpp"
#include "rolling/rolling_code_store.hpp"

namespace pelk {
namespace {

// The bundle only borrows the raw app pointer. Each handler therefore holds the shared pointer in
// a local variable until its store operation has returned.
RollingCodeStores stores_of(CommandCall& call, const AppHandle* app) {
  return RollingCodeStores{call.states().rolling_store, task_edit_store(call.states()), app, system_clock()};
}

Result<Json> load_rolling_code_state_command(CommandCall& call) {
  const std::shared_ptr<AppHandle> app = call.app();
  auto state = load_rolling_code_state(stores_of(call, app.get()));
  if (!state) return std::move(state).take_error();
  return serialize_rolling_code_state(*state);
}

// Answers with the profile as saved, not as submitted. The caller needs its new revision, since a
// later save on the same chip with the old one is refused.
Result<Json> save_rolling_code_profile_command(CommandCall& call) {
  auto profile = call.record_arg<RollingCodeProfile>("profile", read_rolling_code_profile);
  if (!profile) return std::move(profile).take_error();
  auto reset_counter = call.bool_arg("resetCounter");
  if (!reset_counter) return std::move(reset_counter).take_error();
  const std::shared_ptr<AppHandle> app = call.app();
  auto saved = save_rolling_code_profile(stores_of(call, app.get()), std::move(*profile), *reset_counter);
  if (!saved) return std::move(saved).take_error();
  return rolling_code_profile_json(*saved);
}

// The resolution is passed on as plain text; the store operation accepts "used" or "reuse" and
// refuses other words.
Result<Json> resolve_rolling_code_pending_command(CommandCall& call) {
  auto profile_id = call.string_arg("profileId");
  if (!profile_id) return std::move(profile_id).take_error();
  auto resolution = call.string_arg("resolution");
  if (!resolution) return std::move(resolution).take_error();
  const std::shared_ptr<AppHandle> app = call.app();
  auto state = resolve_rolling_code_pending(stores_of(call, app.get()), *profile_id, *resolution);
  if (!state) return std::move(state).take_error();
  return serialize_rolling_code_state(*state);
}

}  // namespace

Status register_rolling_code_commands(Router& router) {
  PELK_TRY_STATUS(router.add("load_rolling_code_state", CommandMode::Async, load_rolling_code_state_command));
  PELK_TRY_STATUS(router.add("save_rolling_code_profile", CommandMode::Async, save_rolling_code_profile_command));
  PELK_TRY_STATUS(
      router.add("resolve_rolling_code_pending", CommandMode::Async, resolve_rolling_code_pending_command));
  return ok_status();
}

}  // namespace pelk
