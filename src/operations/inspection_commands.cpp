/*
 * Turns two router calls into firmware inspections: one takes a request record, the other a file
 * path with source id, chip id and assignment. Each handler reads its arguments first and returns
 * the first argument error before any work is scheduled. The inspection itself then goes through
 * one shared helper, which runs it on the blocking pool and converts its result to JSON there.
 */
#include "operations/inspection_commands.hpp"

#include "core/device_operation.hpp"
#include "operations/firmware_inspection.hpp"

namespace pelk {
namespace {

/// The answer when an inspection worker ends abnormally, followed by the description.
constexpr const char* kInspectionTaskFailed = "固件解析任务异常：";

/// Runs an inspection on the blocking pool and answers its JSON.
template <typename Inspect>
Result<Json> run_inspection(CommandCall& call, Inspect inspect) {
  // The worker reaches the inspection, and through it the handler's local variables, by reference,
  // so this call must not return before the worker has finished.
  return run_blocking_and_wait<Json>(
      call.executors(),
      [&inspect]() -> Result<Json> {
        auto inspection = inspect();
        if (!inspection) return std::move(inspection).take_error();
        return firmware_inspection_json(*inspection);
      },
      kInspectionTaskFailed);
}

Result<Json> inspect_firmware_command(CommandCall& call) {
  auto request = call.record_arg<InspectFirmwareRequest>("request", strict_json::reader<InspectFirmwareRequest>);
  if (!request) return std::move(request).take_error();
  return run_inspection(call, [&] { return inspect_firmware_image(*request); });
}

Result<Json> inspect_firmware_path_command(CommandCall& call) {
  auto path = call.string_arg("path");
  if (!path) return std::move(path).take_error();
  auto source_id = call.string_arg("sourceId");
  if (!source_id) return std::move(source_id).take_error();
  auto chip_id = call.string_arg("chipId");
  if (!chip_id) return std::move(chip_id).take_error();
  auto assignment = call.string_arg("assignment");
  if (!assignment) return std::move(assignment).take_error();
  return run_inspection(call, [&] {
    return load_firmware_file(std::filesystem::path(*path), *source_id, *chip_id, *assignment);
  });
}

}  // namespace

// Stops at the first registration that fails, leaving the second command unregistered when the
// first is refused.
Status register_inspection_commands(Router& router) {
  PELK_TRY_STATUS(router.add("inspect_firmware", CommandMode::Async, inspect_firmware_command));
  PELK_TRY_STATUS(router.add("inspect_firmware_path", CommandMode::Async, inspect_firmware_path_command));
  return ok_status();
}

}  // namespace pelk
