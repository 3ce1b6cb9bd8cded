#pragma once

#include "core/router.hpp"

namespace pelk {

/// Registers the catalog's command `get_device_catalog` (synchronous, no arguments).
Status register_catalog_commands(Router& router);

}  // namespace pelk
