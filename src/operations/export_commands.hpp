#pragma once
// The memory views' file commands: export_memory_region and save_intel_hex_file. Both run
// synchronously on the command thread and touch no device.

#include "core/router.hpp"

namespace pelk {

/// Registers export_memory_region (path, region, format) and save_intel_hex_file (path,
/// contents); each answers null or the save's error text.
Status register_export_commands(Router& router);

}  // namespace pelk
