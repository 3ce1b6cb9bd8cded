#pragma once

#include "core/router.hpp"

namespace pelk {

/// Registers the target operations (read, erase, write configuration, write back, verify,
/// release), the firmware inspection and the memory export. Programming is registered by the
/// rolling-code subsystem, which it needs.
Status register_operations_commands(Router& router);

}  // namespace pelk
