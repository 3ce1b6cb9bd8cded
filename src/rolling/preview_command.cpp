#include "rolling/preview_command.hpp"

#include "rolling/rolling_code_planning.hpp"
#include "rolling/rolling_code_preview_records.hpp"

namespace pelk {
namespace {

// The preview's first placement is for the programming run only; the page gets the preview.
Result<Json> preview_rolling_code_command(CommandCall& call) {
  auto request = call.record_arg<RollingCodePreviewRequest>("request", read_rolling_code_preview_request);
  if (!request) return std::move(request).take_error();
  auto preview = build_rolling_code_preview(std::move(*request));
  if (!preview) return std::move(preview).take_error();
  return rolling_code_preview_json(*preview);
}

}  // namespace

Status register_rolling_preview_command(Router& router) {
  return router.add("preview_rolling_code", CommandMode::Sync, preview_rolling_code_command);
}

}  // namespace pelk
