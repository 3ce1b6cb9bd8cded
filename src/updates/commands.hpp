#pragma once
// The update commands of the router: check_updates, download_update (synchronous) and
// update_application (asynchronous). cancel_update is the core's (it only sets the flag).

#include "core/router.hpp"

namespace pelk {

Status register_update_commands(Router& router);

}  // namespace pelk
