#pragma once
// The rolling-code store commands: load_rolling_code_state, save_rolling_code_profile and
// resolve_rolling_code_pending, all asynchronous (they wait for the rolling-code store's
// mutex and the edit guard, which a programming run holds over its whole tool run).

#include "common/result.hpp"
#include "core/router.hpp"

namespace pelk {

Status register_rolling_code_commands(Router& router);

}  // namespace pelk
