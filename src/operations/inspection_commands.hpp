#pragma once
// The firmware inspection commands inspect_firmware and inspect_firmware_path (async). Their
// worker runs on the blocking pool without a device operation, so an inspection may run while
// a device operation or another inspection runs.

#include "common/result.hpp"
#include "core/router.hpp"

namespace pelk {

Status register_inspection_commands(Router& router);

}  // namespace pelk
