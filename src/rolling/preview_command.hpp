#pragma once
// The command `preview_rolling_code`: the next values of a profile as the rolling-code page
// shows them, with the firmware locations the next value would overwrite. Synchronous (the
// command thread); it takes no lock, touches no file and reserves nothing.

#include "common/result.hpp"
#include "core/router.hpp"

namespace pelk {

Status register_rolling_preview_command(Router& router);

}  // namespace pelk
