#pragma once
// The command `program_target`: the worker that holds the rolling-code store's mutex and the
// task edit guard around the whole programming run, with or without a rolling code, and lets
// go of a held target when a run with the reset policy "hold" failed.
//
// Threads: the command body runs on the async pool and waits for the worker, which runs on the
// blocking pool as the one device operation. Lock order: the rolling-code store's mutex, then
// the edit guard; the worker releases them in the opposite order.

#include <filesystem>
#include <optional>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "core/app_state.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "core/router.hpp"
#include "operations/program_target.hpp"
#include "operations/target_requests.hpp"
#include "power/power_settings.hpp"
#include "rolling/rolling_code_records.hpp"
#include "rolling/task_access.hpp"

namespace pelk {

/// The `request` argument of program_target: the firmware request and its rolling-code
/// reference, both read before any operation begins.
struct ProgramTargetRequest {
  FirmwareActionRequest firmware;
  std::optional<RollingCodeReference> rolling_code;
};

/// The request record, then its `rollingCode` (when given) as a reference; the first
/// reader's message is the failure.
Result<ProgramTargetRequest> read_program_target_request(const Json& value);

/// What the worker locks and where the rolling-code state lives.
struct ProgramTargetStores {
  RollingCodeStore& store;
  TaskEditStore& edits;
  std::filesystem::path state_path;  ///< "rolling-code.json"; its folder holds the edit lock
};

/// Whether a failed run leaves a target to let go of: power settings whose
/// resetAfterProgramming is "hold" (ASCII case ignored, as the tool gets it lower-cased).
bool holds_target_after_programming(const std::optional<PowerSettings>& power);

/// The worker: the rolling-code store's mutex ("滚码状态锁不可用" when an earlier holder broke
/// it), the edit lock beside the state file, write permission, then the programming run;
/// after a failed "hold" run "release-target" is sent, its outcome ignored.
Result<ProgramTargetResult> run_program_target_worker(const ProgramTargetRequest& request,
                                                      const OperationHandle& handle, const ChannelPtr& sink,
                                                      const ProgramTargetStores& stores);

Status register_program_command(Router& router);

}  // namespace pelk
