#include "app/setup_steps.hpp"

#include <chrono>

#include "common/file_io.hpp"
#include "common/owned_temp_dir.hpp"
#include "programmer/tool_runtime.hpp"
#include "rolling/commands.hpp"
#include "updates/update_cache.hpp"

namespace pelk {

namespace {

/// A save replaces its store within milliseconds; a temporary file older than this was left by
/// a process that died while saving.
constexpr std::chrono::minutes kStaleTempFileAge{1};

}  // namespace

Status run_startup_steps(const std::filesystem::path& app_data_dir, ManagedStates& states) {
  PELK_TRY_STATUS(take_startup_task_edit_lock(states, app_data_dir));
  // The stores all live in the data directory, beside their temporary files.
  remove_stale_temp_files(app_data_dir, std::chrono::system_clock::now() - kStaleTempFileAge);
  // What killed runs left: downloads in the update cache, the operations' folders in the
  // system's temporary directory; each is removed once its owner is gone, whatever its age.
  remove_orphaned_update_downloads(app_data_dir / kUpdateCacheFolder);
  if (auto temp = system_temp_dir()) remove_orphaned_temp_dirs(*temp);
  // The tool runtime: a missing tool shows only when a command first runs it.
  store_avrdude_runtime(init_avrdude_runtime(installed_resource_dir()));
  return ok_status();
}

}  // namespace pelk
