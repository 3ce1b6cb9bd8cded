#pragma once

#include "core/router.hpp"

namespace pelk {

/// Registers read_target and erase_target.
Status register_operations_commands(Router& router);

}  // namespace pelk
