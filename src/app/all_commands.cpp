/*
 * Hands one router to the registration function of each feature group in turn, so that a single
 * call fills it.
 */
#include "app/all_commands.hpp"

#include "catalog/commands.hpp"
#include "core/core_commands.hpp"
#include "offline/commands.hpp"
#include "operations/commands.hpp"
#include "power/commands.hpp"
#include "programmer/programmer_commands.hpp"
#include "programmer/tool_commands.hpp"
#include "rolling/commands.hpp"
#include "updates/commands.hpp"
#include "updates/programmer_firmware_commands.hpp"

namespace pelk {

Status register_all_commands(Router& router) {
  // The first failure returns at once: if the power group fails, the rolling, offline and update
  // groups are not registered, while the groups before it have already been given the router.
  PELK_TRY_STATUS(register_core_commands(router));
  PELK_TRY_STATUS(register_catalog_commands(router));
  PELK_TRY_STATUS(register_programmer_commands(router));
  PELK_TRY_STATUS(register_tool_commands(router));
  PELK_TRY_STATUS(register_operations_commands(router));
  PELK_TRY_STATUS(register_power_commands(router));
  PELK_TRY_STATUS(register_rolling_commands(router));
  PELK_TRY_STATUS(register_offline_commands(router));
  PELK_TRY_STATUS(register_update_commands(router));
  PELK_TRY_STATUS(register_programmer_firmware_commands(router));
  return ok_status();
}

}  // namespace pelk
