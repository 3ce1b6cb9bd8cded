#pragma once
// The programmer connection commands of the router: enumerate_programmers,
// connect_programmer, disconnect_programmer and probe_programmer (all synchronous).

#include "common/result.hpp"
#include "core/router.hpp"

namespace pelk {

/// Registers the four commands; fails when one of the names is taken already.
Status register_programmer_commands(Router& router);

}  // namespace pelk
