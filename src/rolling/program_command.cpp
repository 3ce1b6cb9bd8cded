/*
 * Reads the request, the event channel and the state path on the command's side, then runs the
 * programming as a device operation and turns its result into JSON. The worker takes the store
 * lock, the edit guard and the write permission in that order, and a refusal at any of these steps
 * returns before the programming run starts. The rolling-code object built from the guard is
 * passed into that run.
 */
#include "rolling/program_command.hpp"

#include <utility>

#include "common/json_record.hpp"
#include "common/text.hpp"
#include "core/device_operation.hpp"
#include "operations/release_target.hpp"
#include "rolling/commands.hpp"
#include "rolling/program_rolling_code.hpp"
#include "rolling/rolling_code_lifecycle.hpp"
#include "rolling/rolling_code_store.hpp"

namespace pelk {
namespace {

Result<Json> program_target_command(CommandCall& call) {
  auto request = call.record_arg<ProgramTargetRequest>("request", read_program_target_request);
  if (!request) return std::move(request).take_error();
  auto sink = call.channel_arg("onEvent");
  if (!sink) return std::move(sink).take_error();
  // The state file's folder is made here, so that a missing data directory begins no operation.
  auto state_path = rolling_code_state_path(call.app().get());
  if (!state_path) return std::move(state_path).take_error();
  const ProgramTargetStores stores{call.states().rolling_store, task_edit_store(call.states()), *state_path};
  // The lambda captures the request, sink and stores of this stack frame by reference, which holds
  // only because this call waits for the worker to finish.
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) -> Result<Json> {
    auto result = run_program_target_worker(*request, handle, *sink, stores);
    if (!result) return std::move(result).take_error();
    return program_target_result_json(*result);
  });
}

}  // namespace

Result<ProgramTargetRequest> read_program_target_request(const Json& value) {
  auto firmware = strict_json::reader<FirmwareActionRequest>(value);
  if (!firmware) return std::move(firmware).take_error();
  // The firmware record keeps its own rolling-code field; the parsed reference is placed beside it
  // and stays empty when the field is absent.
  ProgramTargetRequest request{std::move(*firmware), std::nullopt};
  if (request.firmware.rolling_code) {
    auto reference = read_rolling_code_reference(*request.firmware.rolling_code);
    if (!reference) return std::move(reference).take_error();
    request.rolling_code = std::move(*reference);
  }
  return request;
}

// False without power settings, so no release is sent for such a request.
bool holds_target_after_programming(const std::optional<PowerSettings>& power) {
  return power && text::ascii_iequals(power->reset_after_programming, "hold");
}

Result<ProgramTargetResult> run_program_target_worker(const ProgramTargetRequest& request,
                                                      const OperationHandle& handle, const ChannelPtr& sink,
                                                      const ProgramTargetStores& stores) {
  // Declaration order matters: locals are destroyed in reverse, so the rolling-code object goes
  // before the guard it refers to, and the guard before this lock.
  RollingCodeStoreLock lock(stores.store);
  if (lock.broken()) return fail(kRollingCodeStoreUnavailable);
  auto guard = take_task_edit_lock(stores.edits, stores.state_path.parent_path());
  if (!guard) return std::move(guard).take_error();
  // Programming is a write to the task workspace, with or without a rolling code.
  PELK_TRY_STATUS(require_task_write(*guard));
  StoredProgramRollingCode rolling_code(request.rolling_code, stores.state_path, *guard);
  // The result is kept and returned unchanged after the release below, so the caller gets the
  // programming failure and not the release's. The release is sent while both locks are still
  // held, and a failed run without the "hold" policy skips it.
  auto result = run_program_target(request.firmware, handle, sink, rolling_code);
  // A failed run may have left the target held; the release's own outcome does not matter.
  if (!result && holds_target_after_programming(request.firmware.power)) {
    (void)run_release_target(request.firmware.device_id);
  }
  return result;
}

Status register_program_command(Router& router) {
  return router.add("program_target", CommandMode::Async, program_target_command);
}

}  // namespace pelk
