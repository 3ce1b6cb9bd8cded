#pragma once
// The task workspace commands: the task and project stores, their files and paths, and the
// edit role of this instance.

#include <filesystem>

#include "common/result.hpp"
#include "core/app_state.hpp"
#include "core/router.hpp"

namespace pelk {

/// The edit state of the process, created on first use at start-up (before any command runs).
TaskEditStore& task_edit_store(ManagedStates& states);

/// The start-up step: takes the edit lock in the application data directory once and lets
/// the guard go. A lock held by another instance is no error.
Status take_startup_task_edit_lock(ManagedStates& states, const std::filesystem::path& app_data_dir);

Status register_rolling_commands(Router& router);

}  // namespace pelk
