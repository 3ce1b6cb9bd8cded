/*
 * Erases the target chip in one tool run. The request is resolved to a device and chip, the
 * external supply is checked, and the run follows with the flags from erase_flags. An error at one
 * of these steps ends the operation with that error, and the closing progress event is sent only
 * after success.
 */
#include "operations/erase_target.hpp"

#include <chrono>

#include "core/events.hpp"
#include "operations/operation_frame.hpp"

namespace pelk {
namespace {

constexpr const char* kOperation = "erase-target";

}  // namespace

std::vector<std::string> erase_flags(const CatalogIndexEntry& entry, const TargetActionRequest& request) {
  std::vector<std::string> flags;
  if (needs_identity_override(entry, false, request.allow_identity_mismatch)) flags.emplace_back("-F");
  flags.emplace_back("-e");
  for (auto& item : preserve_eeprom_args(entry, request.preserve_eeprom)) flags.push_back(std::move(item));
  return flags;
}

Status run_erase_target(const TargetActionRequest& request, const OperationHandle& handle, const ChannelPtr& sink) {
  auto context = resolve_target_context(request.device_id, request.chip_id);
  if (!context) return std::move(context).take_error();
  // Checked while the operation can still be cancelled, and before the tool is started for the
  // erase.
  PELK_TRY_STATUS(check_external_supply(*context, request.power, request.protocol, sink, kOperation));

  // From here on a started erase is never cut short.
  const auto started = std::chrono::steady_clock::now();
  handle.clear_cancellable();

  const TargetToolRun erase{erase_flags(context->entry, request),
                            run_progress(kOperation, "erase", {"flash"}, "正在擦除目标器件", 2, 98)};
  auto run = run_target_tool(*context, tool_settings_of(request), erase, handle, sink, started);
  if (!run) return std::move(run).take_error();

  // The start time taken before the run is passed again, so this event shares its time base.
  emit_operation_progress(sink, started, kOperation, "done", std::nullopt, 100, "擦除完成", false);
  return ok_status();
}

}  // namespace pelk
