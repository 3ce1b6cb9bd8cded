#pragma once
// The offline task and handler signal commands: write_offline_task, read_offline_packages,
// read_offline_device_info, read_offline_task_for_update, set_active_offline_package,
// read_handler_config and write_handler_config, each a device operation.

#include "common/result.hpp"
#include "core/router.hpp"

namespace pelk {

Status register_offline_commands(Router& router);

}  // namespace pelk
