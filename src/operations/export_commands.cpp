/*
 * Connects two router commands to the functions that save memory contents to files. Each handler
 * takes its arguments from the call, stops at the first one that is missing or malformed, and then
 * passes them on to the save function. register_export_commands has to run before the router can
 * dispatch either command.
 */
#include "operations/export_commands.hpp"

#include "operations/memory_export.hpp"
#include "operations/region_records.hpp"

namespace pelk {
namespace {

// Arguments are taken in the order path, region, format, so the first bad one is the one named.
Result<Json> export_memory_region_command(CommandCall& call) {
  auto path = call.string_arg("path");
  if (!path) return std::move(path).take_error();
  auto region = call.record_arg<MemoryRegionSnapshot>("region", read_memory_region_snapshot);
  if (!region) return std::move(region).take_error();
  auto format = call.string_arg("format");
  if (!format) return std::move(format).take_error();
  PELK_TRY_STATUS(export_memory_region(*path, *region, *format));
  // The command has no result value; null tells the caller that the save succeeded.
  return Json(nullptr);
}

Result<Json> save_intel_hex_file_command(CommandCall& call) {
  auto path = call.string_arg("path");
  if (!path) return std::move(path).take_error();
  auto contents = call.string_arg("contents");
  if (!contents) return std::move(contents).take_error();
  PELK_TRY_STATUS(save_intel_hex_file(*path, *contents));
  return Json(nullptr);
}

}  // namespace

Status register_export_commands(Router& router) {
  // A refused registration returns at once, so the second command is not added then.
  PELK_TRY_STATUS(router.add("export_memory_region", CommandMode::Sync, export_memory_region_command));
  PELK_TRY_STATUS(router.add("save_intel_hex_file", CommandMode::Sync, save_intel_hex_file_command));
  return ok_status();
}

}  // namespace pelk
