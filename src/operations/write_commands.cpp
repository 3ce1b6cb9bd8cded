/*
 * Turns the two write commands into device operations. Each handler reads its request record and
 * its event channel first, so a bad argument is answered before an operation starts; the worker
 * then runs inside run_device_operation and its snapshots become the JSON answer. A failure at any
 * step is passed up with its own error.
 */
#include "operations/write_commands.hpp"

#include "core/device_operation.hpp"
#include "operations/target_requests.hpp"
#include "operations/write_config.hpp"
#include "operations/write_memory_region.hpp"

namespace pelk {
namespace {

Result<Json> write_config_command(CommandCall& call) {
  auto request = call.record_arg<WriteConfigRequest>("request", strict_json::reader<WriteConfigRequest>);
  if (!request) return std::move(request).take_error();
  auto sink = call.channel_arg("onEvent");
  if (!sink) return std::move(sink).take_error();
  // The lambda holds `request` and `sink` by reference, so it may run only while this frame is
  // alive: the call has to stay here until the worker is done.
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) -> Result<Json> {
    auto snapshots = run_write_config(*request, handle, *sink);
    if (!snapshots) return std::move(snapshots).take_error();
    Json list = Json::array();
    // The array keeps the worker's write order, which can differ from the order of the request.
    for (const auto& snapshot : *snapshots) list.push_back(memory_region_snapshot_json(snapshot));
    return list;
  });
}

Result<Json> write_memory_region_command(CommandCall& call) {
  auto request = call.record_arg<WriteMemoryRequest>("request", strict_json::reader<WriteMemoryRequest>);
  if (!request) return std::move(request).take_error();
  auto sink = call.channel_arg("onEvent");
  if (!sink) return std::move(sink).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) -> Result<Json> {
    auto snapshot = run_write_memory_region(*request, handle, *sink);
    if (!snapshot) return std::move(snapshot).take_error();
    return memory_region_snapshot_json(*snapshot);
  });
}

}  // namespace

Status register_write_commands(Router& router) {
  PELK_TRY_STATUS(router.add("write_config", CommandMode::Async, write_config_command));
  PELK_TRY_STATUS(router.add("write_memory_region", CommandMode::Async, write_memory_region_command));
  return ok_status();
}

}  // namespace pelk
