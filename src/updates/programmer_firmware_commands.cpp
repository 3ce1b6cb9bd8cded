/*
 * Reads the arguments of four router commands, passes them to the firmware and driver functions
 * and answers with JSON. Flashing first resolves the package, then runs as a device operation;
 * inspecting a package queries the devices through a wrapper that puts a time limit on the tool.
 * Argument errors return before any of that work starts.
 */
#include "updates/programmer_firmware_commands.hpp"

#include <filesystem>
#include <system_error>

#include "core/device_operation.hpp"
#include "core/tool_run_guard.hpp"
#include "programmer/programmer_info_query.hpp"
#include "updates/driver_install.hpp"
#include "updates/programmer_firmware_inspection.hpp"
#include "updates/programmer_firmware_source.hpp"
#include "updates/programmer_firmware_update.hpp"

namespace pelk {
namespace {

// A hung tool must not hold the command thread, which every synchronous command shares.
constexpr std::chrono::milliseconds kInspectionToolLimit{15000};

// The real devices; the information query runs within its time limit and is held off while a
// device operation runs.
class GuardedDevices final : public FirmwareUpdateDevices {
 public:
  // Keeps references only, so both objects must outlive it.
  GuardedDevices(FirmwareUpdateDevices& devices, OperationManager& manager) : devices_(devices), manager_(manager) {}
  Result<ProgrammerDevice> find_programmer(std::string_view id) override { return devices_.find_programmer(id); }
  Result<std::vector<ProgrammerDevice>> enumerate_programmers() override { return devices_.enumerate_programmers(); }
  Result<std::unique_ptr<DirectLink>> open_winusb(std::string_view id) override { return devices_.open_winusb(id); }
  // Unlike the other methods this does not forward to `devices_`: that interface has no parameter
  // for a limit, so read_programmer_info_within is called directly with 15000 ms.
  Result<ProgrammerInfo> read_programmer_info(std::string_view endpoint) override {
    return run_tool_outside_operation(manager_,
                                      [&] { return read_programmer_info_within(endpoint, kInspectionToolLimit); });
  }
  Clock& clock() override { return devices_.clock(); }

 private:
  FirmwareUpdateDevices& devices_;
  OperationManager& manager_;
};

// Deletes a package's temporary copy when the command ends, whatever the outcome.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  ~TemporaryCopy() {
    // The error_code overload does not throw on a failed removal, which matters in a destructor; a
    // file already gone is no error.
    std::error_code ignored;
    if (path_) std::filesystem::remove(*path_, ignored);
  }
  // A second owner of the path would delete the file while the first still needs it.
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

 private:
  std::optional<std::filesystem::path> path_;
};

Result<Json> update_programmer_firmware_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  auto update_id = call.string_arg("updateId");
  if (!update_id) return std::move(update_id).take_error();
  auto expected_sha256 = call.optional_string_arg("expectedSha256");
  if (!expected_sha256) return std::move(expected_sha256).take_error();
  auto progress = call.channel_arg("onProgress");
  if (!progress) return std::move(progress).take_error();

  auto source = resolve_firmware_source(*firmware_package_access(), *update_id, *expected_sha256);
  if (!source) return std::move(source).take_error();
  // Declared before the operation so that the file is deleted only after run_device_operation has
  // returned; the flashing is given source->path, which may be this copy.
  const TemporaryCopy copy(source->temporary_copy);
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) -> Result<Json> {
    // The digest comes from the resolved source, not straight from the call's argument.
    PELK_TRY_STATUS(flash_programmer_firmware(system_firmware_update_devices(), *device_id, source->path,
                                              source->expected_sha256, source->target_version, handle,
                                              progress->get()));
    return Json(nullptr);
  });
}

Result<Json> inspect_programmer_firmware_command(CommandCall& call) {
  auto update_id = call.string_arg("updateId");
  if (!update_id) return std::move(update_id).take_error();
  GuardedDevices devices(system_firmware_update_devices(), call.manager());
  return programmer_firmware_update_support_json(
      inspect_programmer_firmware(*firmware_package_access(), devices, *update_id));
}

Result<Json> inspect_programmer_firmware_file_command(CommandCall& call) {
  auto path = call.string_arg("path");
  if (!path) return std::move(path).take_error();
  return inspect_programmer_firmware_file(*path);
}

// Takes no arguments and answers null; an error from the installation is passed on.
Result<Json> install_winusb_driver_command(CommandCall&) {
  PELK_TRY_STATUS(install_winusb_driver(default_driver_install_setup()));
  return Json(nullptr);
}

}  // namespace

// The first failing add ends the registration; commands added before it are not taken back here.
Status register_programmer_firmware_commands(Router& router) {
  // The one asynchronous command: flashing must not hold the thread the synchronous ones share.
  PELK_TRY_STATUS(router.add("update_programmer_firmware", CommandMode::Async, update_programmer_firmware_command));
  PELK_TRY_STATUS(router.add("inspect_programmer_firmware", CommandMode::Sync, inspect_programmer_firmware_command));
  PELK_TRY_STATUS(
      router.add("inspect_programmer_firmware_file", CommandMode::Sync, inspect_programmer_firmware_file_command));
  PELK_TRY_STATUS(router.add("install_winusb_driver", CommandMode::Sync, install_winusb_driver_command));
  return ok_status();
}

}  // namespace pelk
