#pragma once
// The stores of the task workspace in the application data directory: "program-tasks.json"
// (fingerprinted, see task_access.hpp) and "offline-projects.json", and the task and project
// files the user imports and exports. Stores are written through a flushed temporary file that
// one rename moves over the old file, so a reader sees the old or the new document, never a
// part or none.
//
// Threads: no state of its own; writes to the stores run under the edit guard.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "rolling/task_access.hpp"

namespace pelk {

inline constexpr const char* kProgramTasksFileName = "program-tasks.json";
inline constexpr const char* kOfflineProjectsFileName = "offline-projects.json";

/// The largest task or project file that is imported.
inline constexpr std::uintmax_t kMaxImportFileBytes = 16u * 1024u * 1024u;
/// The largest task or project store a save makes: it loads (read, checked, parsed) in a few
/// tenths of a second (bench/task_store_bench.cpp), so that starting, refreshing and every
/// load stay quick. Tasks keep their firmware: about ten tasks of the largest chip with full
/// images and their HEX files, or about eighty of a 32 KiB one.
inline constexpr std::size_t kMaxTaskStoreBytes = 16u * 1024u * 1024u;

/// A store file in the application data directory, which is created when missing:
/// "无法定位应用数据目录：{}" / "无法创建应用数据目录：{}". A null handle (start-up not done)
/// cannot locate the directory.
Result<std::filesystem::path> app_data_file_path(const AppHandle* app, const char* file_name);
Result<std::filesystem::path> program_tasks_path(const AppHandle* app);
Result<std::filesystem::path> offline_projects_path(const AppHandle* app);

/// The tasks of a task store file; a path that is no regular file holds none.
Result<std::vector<Json>> load_program_tasks_file(const std::filesystem::path& path);

/// load_program_tasks_file between two fingerprints (load_tracked), remembering the file.
Result<std::vector<Json>> load_program_tasks_tracked(TaskEditGuard& guard, const std::filesystem::path& path);

/// The projects of "offline-projects.json"; a path that is no regular file holds none.
Result<std::vector<Json>> load_offline_projects_file(const std::filesystem::path& path);

/// Writes the task document (schemaVersion 2) or the project document (schemaVersion 1).
/// Refused before anything is written: an entry with a member beyond its bound
/// (check_task_bounds: "任务 {path} 过长，最多 {n} 个字符", "任务 {path} 过多，最多 {n} 项",
/// "离线项目 …"), and a document beyond kMaxTaskStoreBytes ("任务存储超过 16 MB 限制，未保存",
/// "离线项目存储超过 16 MB 限制，未保存") unless the store it replaces is larger still (a
/// store written before the limit can be edited and made smaller, never larger).
Status save_program_tasks_file(const std::filesystem::path& path, const std::vector<Json>& entries);
Status save_offline_projects_file(const std::filesystem::path& path, const std::vector<Json>& entries);

/// Once, in the editor, while "program-tasks.json" does not exist: an existing
/// "offline-projects.json" becomes the task store (which is then remembered). The old file stays.
Status migrate_offline_projects(const AppHandle* app, const std::filesystem::path& tasks_path,
                                TaskEditGuard& guard);

/// A task or project file chosen by the user: a regular file (links followed) of at most
/// 16 MiB, read as a document.
Result<std::vector<Json>> load_program_task_file(const std::filesystem::path& path);
Result<std::vector<Json>> load_offline_project_file(const std::filesystem::path& path);

/// Exports one task or project as its document into an existing directory; the value must
/// read back as one valid entry and is written as received.
Status save_program_task_file(const std::filesystem::path& path, const Json& task);
Status save_offline_project_file(const std::filesystem::path& path, const Json& project);

}  // namespace pelk
