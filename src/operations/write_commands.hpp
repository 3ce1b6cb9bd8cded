#pragma once
// The writing target commands write_config and write_memory_region: each a device operation
// whose worker runs on the blocking pool while the command waits on the async pool.

#include "core/router.hpp"

namespace pelk {

/// Registers write_config (request, onEvent: answers the array of written snapshots) and
/// write_memory_region (request, onEvent: answers the written region's snapshot).
Status register_write_commands(Router& router);

}  // namespace pelk
