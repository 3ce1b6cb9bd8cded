#pragma once

#include "core/router.hpp"

namespace pelk {

/// Registers set_target_voltage, read_target_voltage, set_target_vpp, read_target_vpp,
/// calibrate_target_voltage, read_voltage_calibration and save_voltage_calibration, and
/// installs the store-backed supply calibration used by every command line that sets a
/// target voltage.
Status register_power_commands(Router& router);

}  // namespace pelk
