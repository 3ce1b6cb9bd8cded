/*
 * Exposes offline recording, package reading and handler configuration as router commands that run
 * as device operations. Each body reads its arguments first and returns at the first error, so a
 * malformed call never starts an operation. The work then goes through `run_device_operation` with
 * the call's manager and executors, and its outcome becomes JSON through `written` or
 * `written_null`. The lambdas capture the body's locals by reference, so they may be used only
 * while that body is still running.
 */
#include "offline/commands.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "core/device_operation.hpp"
#include "offline/handler_config.hpp"
#include "offline/offline_packages.hpp"
#include "offline/offline_recording.hpp"
#include "programmer/discovery.hpp"
#include "rolling/commands.hpp"
#include "rolling/rolling_code_lifecycle.hpp"
#include "rolling/rolling_code_store.hpp"
#include "rolling/task_access.hpp"
#include "rolling/task_store.hpp"

namespace pelk {
namespace {

template <typename T>
Result<Json> written(Result<T> result) {
  if (!result) return std::move(result).take_error();
  return Json(strict_json::write(*result));
}

// Success carries no value here, so the caller receives JSON `null` as the result; an error passes
// through unchanged.
Result<Json> written_null(Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
}

// Arguments and file paths are settled before the operation begins. Inside it the order is:
// rolling-code store lock when needed, task edit lock, write check, then the recording.
Result<Json> write_offline_task_command(CommandCall& call) {
  auto request = call.record_arg<OfflineTaskRequest>("request", read_offline_task_request);
  if (!request) return std::move(request).take_error();
  auto sink = call.channel_arg("onEvent");
  if (!sink) return std::move(sink).take_error();
  auto tasks_path = program_tasks_path(call.app().get());
  if (!tasks_path) return std::move(tasks_path).take_error();
  const auto online_profile = offline_reserving_profile_id(*request);
  // Filled exactly when `online_profile` is set, which is what makes `*state_path` valid where the
  // reservation is built. Without a profile the path is not looked up, so a failure to find it
  // can't stop such a recording.
  std::optional<std::filesystem::path> state_path;
  if (online_profile) {
    auto path = rolling_code_state_path(call.app().get());
    if (!path) return std::move(path).take_error();
    state_path = std::move(*path);
  }
  TaskEditStore& edits = task_edit_store(call.states());
  RollingCodeStore& rolling_store = call.states().rolling_store;
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) {
    // A recording that reserves its range in an online profile takes the rolling-code store's
    // mutex first (the lock order), so the rolling-code commands and programming runs wait.
    std::optional<RollingCodeStoreLock> rolling_lock;
    // `rolling_lock` is declared outside this block so that the lock outlives it and lasts to the
    // end of the lambda. Locals are destroyed in reverse order, so the edit guard goes first and
    // this lock last.
    if (online_profile) {
      rolling_lock.emplace(rolling_store);
      if (rolling_lock->broken()) return Result<Json>(fail(kRollingCodeStoreUnavailable));
    }
    // The edit guard is held for the whole recording, so task edits wait for it.
    auto guard = take_task_edit_lock(edits, tasks_path->parent_path());
    if (!guard) return Result<Json>(std::move(guard).take_error());
    // Checked under the guard and before the device is touched, so a refused write ends the
    // command with nothing recorded.
    auto writable = require_task_write(*guard);
    if (!writable) return Result<Json>(std::move(writable).take_error());
    if (!online_profile) return written(run_write_offline_task(*request, handle, *sink));
    // The reservation is given the guard taken above and is declared after it, so it is destroyed
    // while both locks are still held. The recording gets only its address and must not keep it
    // after returning.
    StoredOfflineRangeReservation reservation(*online_profile, offline_rolling_range(*request), *state_path, *guard);
    return written(run_write_offline_task(*request, handle, *sink, &reservation));
  });
}

Result<Json> read_offline_packages_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) {
    // The raw cancel pointer is borrowed from the handle, which keeps ownership while the read
    // runs.
    return written(run_read_offline_packages(*device_id, handle.cancel.get()));
  });
}

Result<Json> read_offline_device_info_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) {
    return written(run_read_offline_device_info(*device_id, handle.cancel.get()));
  });
}

Result<Json> read_offline_task_for_update_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  auto item_id = call.string_arg("itemId");
  if (!item_id) return std::move(item_id).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) {
    return written(run_read_offline_task_for_update(*device_id, *item_id, handle.cancel.get()));
  });
}

Result<Json> set_active_offline_package_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  auto index = call.u32_arg("index");
  if (!index) return std::move(index).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) {
    return written_null(run_set_active_offline_package(*device_id, *index, handle.cancel.get()));
  });
}

Result<Json> read_handler_config_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  // The return type is spelled out because the two `return` statements yield different types, an
  // error and a `Result<Json>`, which lambda deduction would reject. The handle stays unnamed
  // since neither step takes a cancel pointer.
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle&) -> Result<Json> {
    // The programmer is looked up inside the operation, so the lookup and the transfer that
    // depends on it belong to the same operation.
    auto programmer = find_programmer_by_id(*device_id);
    if (!programmer) return std::move(programmer).take_error();
    return written(run_read_handler_config(*programmer, default_handler_link_ports()));
  });
}

Result<Json> write_handler_config_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  // When the reader rejects the record, its message is wrapped by `record_arg`, giving "invalid
  // args `config` for command `write_handler_config`: ..." before any device work starts.
  auto config = call.record_arg<HandlerConfig>("config", strict_json::reader<HandlerConfig>);
  if (!config) return std::move(config).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle&) -> Result<Json> {
    auto programmer = find_programmer_by_id(*device_id);
    if (!programmer) return std::move(programmer).take_error();
    return written_null(run_write_handler_config(*programmer, *config, default_handler_link_ports()));
  });
}

}  // namespace

// Every command is `Async`, so these device runs go to the async pool and leave the command thread
// free for synchronous commands. Names must be unique across the whole router, since `add` fails
// on a repeated one.
Status register_offline_commands(Router& router) {
  PELK_TRY_STATUS(router.add("write_offline_task", CommandMode::Async, write_offline_task_command));
  PELK_TRY_STATUS(router.add("read_offline_packages", CommandMode::Async, read_offline_packages_command));
  PELK_TRY_STATUS(router.add("read_offline_device_info", CommandMode::Async, read_offline_device_info_command));
  PELK_TRY_STATUS(router.add("read_offline_task_for_update", CommandMode::Async, read_offline_task_for_update_command));
  PELK_TRY_STATUS(router.add("set_active_offline_package", CommandMode::Async, set_active_offline_package_command));
  PELK_TRY_STATUS(router.add("read_handler_config", CommandMode::Async, read_handler_config_command));
  PELK_TRY_STATUS(router.add("write_handler_config", CommandMode::Async, write_handler_config_command));
  return ok_status();
}

}  // namespace pelk
