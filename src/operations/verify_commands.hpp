#pragma once
// The commands verify_target (request, onEvent) and release_target (deviceId). Both are
// asynchronous device operations and answer null on success; only the verify can be cancelled.

#include "common/result.hpp"
#include "core/router.hpp"

namespace pelk {

Status register_verify_commands(Router& router);

}  // namespace pelk
