/*
 * Puts two console commands on the router, both reading the same "request" argument through one
 * parser. The preview returns the built arguments as JSON and never enters a session, while the
 * run passes the request to a debug session inside a device operation. A failing step returns its
 * error at once.
 */
#include "programmer/tool_commands.hpp"

#include "core/device_operation.hpp"
#include "programmer/debug_request.hpp"
#include "programmer/debug_session.hpp"

namespace pelk {
namespace {

Result<AvrdudeDebugRequest> request_arg(CommandCall& call) {
  return call.record_arg<AvrdudeDebugRequest>("request", read_avrdude_debug_request_json);
}

Result<Json> preview_avrdude_debug(CommandCall& call) {
  auto request = request_arg(call);
  if (!request) return std::move(request).take_error();
  auto preview = build_avrdude_debug_args(*request);
  if (!preview) return std::move(preview).take_error();
  return to_json(*preview);
}

Result<Json> run_avrdude_debug(CommandCall& call) {
  auto request = request_arg(call);
  if (!request) return std::move(request).take_error();
  auto on_event = call.channel_arg("onEvent");
  if (!on_event) return std::move(on_event).take_error();
  // The lambda owns the moved request and its own copy of the channel handle, so it does not lean
  // on this function's locals. `*request` is moved-from after this call.
  auto result = run_device_operation<AvrdudeDebugResult>(
      call.manager(), call.executors(), [request = std::move(*request), channel = *on_event](OperationHandle& handle) {
        return run_avrdude_debug_session(request, *handle.cancel, channel);
      });
  if (!result) return std::move(result).take_error();
  return to_json(*result);
}

}  // namespace

Status register_tool_commands(Router& router) {
  PELK_TRY_STATUS(router.add("preview_avrdude_debug", CommandMode::Sync, preview_avrdude_debug));
  PELK_TRY_STATUS(router.add("run_avrdude_debug", CommandMode::Async, run_avrdude_debug));
  return ok_status();
}

}  // namespace pelk
