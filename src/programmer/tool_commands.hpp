#pragma once
// The debug console's commands: preview_avrdude_debug (sync) and run_avrdude_debug (async,
// a device operation).

#include "common/result.hpp"
#include "core/router.hpp"

namespace pelk {

Status register_tool_commands(Router& router);

}  // namespace pelk
