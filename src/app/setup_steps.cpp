#include "app/setup_steps.hpp"

#include "programmer/tool_runtime.hpp"
#include "rolling/commands.hpp"

namespace pelk {

Status run_startup_steps(const std::filesystem::path& app_data_dir, ManagedStates& states) {
  PELK_TRY_STATUS(take_startup_task_edit_lock(states, app_data_dir));
  // The tool runtime: a missing tool shows only when a command first runs it.
  store_avrdude_runtime(init_avrdude_runtime(installed_resource_dir()));
  return ok_status();
}

}  // namespace pelk
