/*
 * Adapts the programmer functions to the router: each handler reads its arguments, calls one
 * function and turns the result into JSON or passes the error on. Connecting and probing go
 * through run_tool_outside_operation because they may start the tool; enumerating and
 * disconnecting call straight through.
 */
#include "programmer/programmer_commands.hpp"

#include "core/tool_run_guard.hpp"
#include "programmer/discovery.hpp"
#include "programmer/probe.hpp"
#include "programmer/session.hpp"

namespace pelk {
namespace {

Result<Json> enumerate_command(CommandCall&) {
  auto devices = enumerate_programmers();
  if (!devices) return std::move(devices).take_error();
  // A connected programmer that a scan no longer finds has been unplugged: its session ends.
  (void)programmer_sessions().release_unlisted(*devices);
  // Created explicitly as an array so that no devices gives [] and not null.
  Json list = Json::array();
  for (const auto& device : *devices) list.push_back(programmer_device_json(device));
  return list;
}

Result<Json> connect_command(CommandCall& call) {
  auto id = call.string_arg("deviceId");
  if (!id) return std::move(id).take_error();
  // The information query runs the tool: never beside a device operation's tool.
  auto device = run_tool_outside_operation(call.manager(), [&] { return connect_programmer(*id); });
  if (!device) return std::move(device).take_error();
  return programmer_device_json(*device);
}

Result<Json> disconnect_command(CommandCall& call) {
  auto id = call.string_arg("deviceId");
  if (!id) return std::move(id).take_error();
  auto done = disconnect_programmer(*id);
  if (!done) return std::move(done).take_error();
  // Success carries no data, so the reply is a JSON null.
  return Json(nullptr);
}

Result<Json> probe_command(CommandCall& call) {
  auto id = call.string_arg("deviceId");
  if (!id) return std::move(id).take_error();
  // The guard spans the whole probe, covering both the connection and the tool run that follows
  // it.
  auto device = run_tool_outside_operation(call.manager(), [&] { return probe_programmer(*id); });
  if (!device) return std::move(device).take_error();
  return programmer_device_json(*device);
}

}  // namespace

// Stops at the first name that cannot be added; commands added before it stay registered, as
// nothing here takes them back.
Status register_programmer_commands(Router& router) {
  PELK_TRY_STATUS(router.add("enumerate_programmers", CommandMode::Sync, enumerate_command));
  PELK_TRY_STATUS(router.add("connect_programmer", CommandMode::Sync, connect_command));
  PELK_TRY_STATUS(router.add("disconnect_programmer", CommandMode::Sync, disconnect_command));
  PELK_TRY_STATUS(router.add("probe_programmer", CommandMode::Sync, probe_command));
  return ok_status();
}

}  // namespace pelk
