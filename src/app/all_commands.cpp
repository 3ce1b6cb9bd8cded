#include "app/all_commands.hpp"

#include "core/core_commands.hpp"

namespace pelk {

Status register_all_commands(Router& router) {
  PELK_TRY_STATUS(register_core_commands(router));
  return ok_status();
}

}  // namespace pelk
