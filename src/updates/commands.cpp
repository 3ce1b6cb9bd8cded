/*
 * Connects the router's update commands to the update functions. Each handler reads its arguments,
 * returning the first argument error, then fills a context with the settings, the HTTP client
 * factory and the raw pointers the work needs, and turns the result into JSON. The update check
 * also gets a callback that asks a connected programmer for its firmware version. That callback
 * competes with other device operations for a slot.
 */
#include "updates/commands.hpp"

#include "core/process_flags.hpp"
#include "programmer/discovery.hpp"
#include "programmer/programmer_info_query.hpp"
#include "updates/app_update.hpp"
#include "updates/installed_tree.hpp"
#include "updates/update_check.hpp"
#include "updates/update_download.hpp"
#include "updates/update_firmware_access.hpp"

namespace pelk {
namespace {

// The application firmware version of the first programmer listed on WinUSB: the version the
// connected record, the firmware inspection and the update compare. The query runs the tool, so
// it takes the device-operation slot for its run; while another device operation runs the
// programmer is not asked and the check says so instead of offering the firmware.
Result<std::optional<std::string>> connected_firmware_version(OperationManager& manager) {
  auto begun = manager.begin_operation();
  if (!begun) return fail(kFirmwareCheckSkippedBusy);
  // The destructor gives the slot back on every return below, early ones included; without it
  // later device operations would find the slot still taken.
  struct Finish {
    OperationManager& manager;
    std::uint64_t id;
    ~Finish() { manager.finish_operation(id); }
  } finish{manager, begun->id};
  auto programmers = enumerate_programmers();
  // A failed listing answers no version rather than an error, so from here on a programmer that
  // cannot be asked looks the same as none connected. Only the busy slot above is an error.
  if (!programmers) return std::optional<std::string>();
  for (const auto& programmer : *programmers) {
    if (programmer.transport != "winusb") continue;
    auto info = read_programmer_info(programmer.endpoint);
    // The first WinUSB programmer decides: if it cannot be read, no later one is tried.
    if (!info) return std::optional<std::string>();
    return info->application_version;
  }
  return std::optional<std::string>();
}

Result<Json> check_updates_command(CommandCall& call) {
  OperationManager& manager = call.manager();
  UpdateCheckContext context{update_settings(), make_curl_http_client, application_version(),
                             [&manager] { return connected_firmware_version(manager); }, nullptr};
  return Json(strict_json::write_as<Json>(check_updates(context)));
}

Result<Json> download_update_command(CommandCall& call) {
  auto kind = call.string_arg("kind");
  if (!kind) return std::move(kind).take_error();
  auto version = call.string_arg("version");
  if (!version) return std::move(version).take_error();
  auto channel = call.channel_arg("onProgress");
  if (!channel) return std::move(channel).take_error();
  // This local keeps the application handle for the length of the call, since the context holds
  // only a raw pointer to it.
  const auto app = call.app();
  DownloadContext context{update_settings(), make_curl_http_client, app.get(), &update_cancel_flag(),
                          channel->get(), nullptr};
  auto package = download_update(context, *kind, *version);
  if (!package) return std::move(package).take_error();
  return Json(strict_json::write_as<Json>(*package));
}

Result<Json> update_application_command(CommandCall& call) {
  auto update_id = call.string_arg("updateId");
  if (!update_id) return std::move(update_id).take_error();
  auto channel = call.channel_arg("onProgress");
  if (!channel) return std::move(channel).take_error();
  const auto app = call.app();
  // One copy of the settings serves both the context and the updater factory, so the package
  // signature and the updater's offer are judged by the same values.
  const UpdateSettings settings = update_settings();
  AppUpdateContext context{settings, app.get(),
                           [settings] { return make_installed_tree_updater(settings, make_curl_http_client, application_version()); },
                           channel->get(), nullptr};
  // The null answer below is reached only if the install returned without ending the process.
  PELK_TRY_STATUS(update_application(context, *update_id));
  return Json(nullptr);
}

}  // namespace

Status register_update_commands(Router& router) {
  // The package access is installed before any command is added, and it stays installed even if an
  // add below fails and ends the registration.
  install_update_firmware_package_access();
  PELK_TRY_STATUS(router.add("check_updates", CommandMode::Sync, check_updates_command));
  PELK_TRY_STATUS(router.add("download_update", CommandMode::Sync, download_update_command));
  PELK_TRY_STATUS(router.add("update_application", CommandMode::Async, update_application_command));
  return ok_status();
}

}  // namespace pelk
