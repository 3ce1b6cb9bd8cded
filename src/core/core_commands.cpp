/*
 * Binds five small commands to the router, which later calls each body with the arguments of one
 * call. The cancel bodies and the verbosity setter only change shared state that running work
 * reads for itself; a failed result from a body becomes the error text of the reply.
 */
#include "core/core_commands.hpp"

#include "core/process_flags.hpp"

namespace pelk {
namespace {

Result<Json> cancel_operation(CommandCall& call) { return Json(call.manager().request_cancel()); }

Result<Json> cancel_update(CommandCall&) {
  update_cancel_flag().store(true);
  return Json(true);
}

Result<Json> transport_status(CommandCall&) { return Json(kTransportStatus); }

Result<Json> verify_update_artifact(CommandCall& call) {
  auto update_id = call.string_arg("updateId");
  if (!update_id) return std::move(update_id).take_error();
  return fail("没有待校验的更新包");
}

Result<Json> set_avrdude_verbosity(CommandCall& call) {
  auto level = call.u8_arg("level");
  if (!level) return std::move(level).take_error();
  // The check comes before the store, so 5 is refused and the previous level stays in force.
  if (*level >= 5) return fail("AVRDUDE 详细级别必须在 0 到 4 之间");
  avrdude_verbosity().store(*level);
  return Json(nullptr);
}

}  // namespace

// Stops at the first refused name; commands added before it stay registered.
Status register_core_commands(Router& router) {
  // The two cancel requests only set a flag: answered at once, never queued behind a
  // long synchronous command.
  PELK_TRY_STATUS(router.add("cancel_operation", CommandMode::Immediate, cancel_operation));
  PELK_TRY_STATUS(router.add("cancel_update", CommandMode::Immediate, cancel_update));
  PELK_TRY_STATUS(router.add("transport_status", CommandMode::Sync, transport_status));
  PELK_TRY_STATUS(router.add("verify_update_artifact", CommandMode::Sync, verify_update_artifact));
  PELK_TRY_STATUS(router.add("set_avrdude_verbosity", CommandMode::Sync, set_avrdude_verbosity));
  return ok_status();
}

}  // namespace pelk
