#include "operations/erase_target.hpp"

#include <chrono>

#include "core/events.hpp"
#include "operations/operation_frame.hpp"
#include "programmer/tool_runner.hpp"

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
  PELK_TRY_STATUS(check_external_supply(*context, request.power, request.protocol, sink, kOperation));

  // From here on a started erase is never cut short.
  const auto started = std::chrono::steady_clock::now();
  handle.clear_cancellable();

  auto base = common_tool_args(*context, tool_settings_of(request), false);
  if (!base) return std::move(base).take_error();
  std::vector<std::string> args = std::move(base->args);
  for (auto& flag : erase_flags(context->entry, request)) args.push_back(std::move(flag));

  AvrdudeRunSpec spec;
  spec.operation = kOperation;
  spec.stage = "erase";
  spec.region_names = {"flash"};
  spec.message = "正在擦除目标器件";
  spec.start_progress = 2;
  spec.end_progress = 98;
  auto run = run_avrdude(args, context->programmer.endpoint, handle, sink, started, spec);
  if (!run) return fail(run.error().message);

  emit_operation_progress(sink, started, kOperation, "done", std::nullopt, 100, "擦除完成", false);
  return ok_status();
}

}  // namespace pelk
