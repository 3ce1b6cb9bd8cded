#pragma once

#include "core/router.hpp"

namespace pelk {

/// Registers update_programmer_firmware, inspect_programmer_firmware,
/// inspect_programmer_firmware_file and install_winusb_driver.
Status register_programmer_firmware_commands(Router& router);

}  // namespace pelk
