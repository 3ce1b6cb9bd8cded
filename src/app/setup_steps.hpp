#pragma once

#include <filesystem>

#include "common/result.hpp"
#include "core/app_state.hpp"

namespace pelk {

/// The start-up steps that need the application data directory, in order: the task edit
/// lock (a lock held by another instance leaves this one read-only), the removal of what
/// killed runs left (the stores' temporary files, the update cache's downloads, the operations'
/// temporary folders), then the tool runtime paths. Fails with the step's text. Both hosts
/// run these.
Status run_startup_steps(const std::filesystem::path& app_data_dir, ManagedStates& states);

}  // namespace pelk
