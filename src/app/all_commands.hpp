#pragma once

#include "core/router.hpp"

namespace pelk {

/// Registers every command of the application; a duplicate name fails.
Status register_all_commands(Router& router);

}  // namespace pelk
