/*
 * Handles the read and erase commands and puts the target operations into the router. A handler
 * first takes the request record and then the event channel from the call; a failure in either is
 * answered at once, before a device operation is started. Only then does it hand a lambda to
 * run_device_operation, which supplies the handle that the actual work runs under. The outcome
 * travels back as Json.
 */
#include "operations/commands.hpp"

#include "core/device_operation.hpp"
#include "operations/erase_target.hpp"
#include "operations/export_commands.hpp"
#include "operations/inspection_commands.hpp"
#include "operations/read_target.hpp"
#include "operations/verify_commands.hpp"
#include "operations/write_commands.hpp"

namespace pelk {
namespace {

Result<Json> read_target_command(CommandCall& call) {
  auto request = call.record_arg<ReadTargetRequest>("request", strict_json::reader<ReadTargetRequest>);
  if (!request) return std::move(request).take_error();
  auto sink = call.channel_arg("onEvent");
  if (!sink) return std::move(sink).take_error();
  // The lambda borrows `request` and `sink` from this frame by reference, so it must not run after
  // the handler has returned.
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) -> Result<Json> {
    auto result = run_read_target(*request, handle, *sink);
    if (!result) return std::move(result).take_error();
    return target_read_result_json(*result);
  });
}

Result<Json> erase_target_command(CommandCall& call) {
  auto request = call.record_arg<TargetActionRequest>("request", strict_json::reader<TargetActionRequest>);
  if (!request) return std::move(request).take_error();
  auto sink = call.channel_arg("onEvent");
  if (!sink) return std::move(sink).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) -> Result<Json> {
    PELK_TRY_STATUS(run_erase_target(*request, handle, *sink));
    return Json(nullptr);
  });
}

}  // namespace

// Stops at the first registration that fails and returns its status; commands added before it are
// not taken out again here.
Status register_operations_commands(Router& router) {
  PELK_TRY_STATUS(router.add("read_target", CommandMode::Async, read_target_command));
  PELK_TRY_STATUS(router.add("erase_target", CommandMode::Async, erase_target_command));
  PELK_TRY_STATUS(register_inspection_commands(router));
  PELK_TRY_STATUS(register_export_commands(router));
  PELK_TRY_STATUS(register_write_commands(router));
  PELK_TRY_STATUS(register_verify_commands(router));
  return ok_status();
}

}  // namespace pelk
