#include "operations/verify_commands.hpp"

#include "core/device_operation.hpp"
#include "operations/release_target.hpp"
#include "operations/verify_target.hpp"

namespace pelk {
namespace {

Result<Json> verify_target_command(CommandCall& call) {
  auto request = call.record_arg<FirmwareActionRequest>("request", strict_json::reader<FirmwareActionRequest>);
  if (!request) return std::move(request).take_error();
  auto sink = call.channel_arg("onEvent");
  if (!sink) return std::move(sink).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) -> Result<Json> {
    PELK_TRY_STATUS(run_verify_target(*request, handle, *sink));
    return Json(nullptr);
  });
}

// The worker never sees the handle: a cancel request is answered but the release runs on.
Result<Json> release_target_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle&) -> Result<Json> {
    PELK_TRY_STATUS(run_release_target(*device_id));
    return Json(nullptr);
  });
}

}  // namespace

Status register_verify_commands(Router& router) {
  PELK_TRY_STATUS(router.add("verify_target", CommandMode::Async, verify_target_command));
  PELK_TRY_STATUS(router.add("release_target", CommandMode::Async, release_target_command));
  return ok_status();
}

}  // namespace pelk
