/*
 * Implements the commands that load, save and refresh program tasks and offline projects, and
 * registers them with the router. Commands on the application's own documents find the path,
 * mostly take the edit guard for its directory, do the file work and then remember a fingerprint
 * of what this instance has seen. The guards and fingerprints share the one TaskEditStore in the
 * managed states. Commands that load or save a file at a path given by the caller use neither.
 */
#include "rolling/commands.hpp"

#include <string>
#include <vector>

#include "rolling/preview_command.hpp"
#include "rolling/program_command.hpp"
#include "rolling/rolling_code_commands.hpp"
#include "rolling/rolling_code_store.hpp"
#include "rolling/task_access.hpp"
#include "rolling/task_store.hpp"

namespace pelk {
namespace {

Json entries_json(const std::vector<Json>& entries) { return Json(entries); }

// The lock belongs to the directory that holds the document, so documents in the same directory
// share one lock. A returned guard need not hold it: callers check held() or require_task_write.
Result<TaskEditGuard> take_guard_beside(CommandCall& call, const std::filesystem::path& store_path) {
  return take_task_edit_lock(task_edit_store(call.states()), store_path.parent_path());
}

Result<Json> load_program_tasks_command(CommandCall& call) {
  const auto app = call.app();
  auto path = program_tasks_path(app.get());
  if (!path) return std::move(path).take_error();
  auto guard = take_guard_beside(call, *path);
  if (!guard) return std::move(guard).take_error();
  // Migration comes before the load and under the same guard, so the tasks answered are those in
  // the file after it; a failed migration ends the command before anything is loaded.
  PELK_TRY_STATUS(migrate_offline_projects(app.get(), *path, *guard));
  auto tasks = load_program_tasks_tracked(*guard, *path);
  if (!tasks) return std::move(tasks).take_error();
  return entries_json(*tasks);
}

Result<Json> save_program_tasks_command(CommandCall& call) {
  // The argument is checked before the lock is taken, so a malformed call fails without touching
  // the guard or the file.
  auto tasks = call.json_list_arg("tasks");
  if (!tasks) return std::move(tasks).take_error();
  auto path = program_tasks_path(call.app().get());
  if (!path) return std::move(path).take_error();
  auto guard = take_guard_beside(call, *path);
  if (!guard) return std::move(guard).take_error();
  // Has to precede the save: this is the step that refuses a write, and after it the file is
  // replaced.
  PELK_TRY_STATUS(require_task_write(*guard));
  PELK_TRY_STATUS(save_program_tasks_file(*path, *tasks));
  // Taken after the write; a fingerprint from before it would describe the old document.
  PELK_TRY_STATUS(remember_task_fingerprint(*guard, *path));
  return Json(nullptr);
}

/// Remembers the offline projects as this instance now knows them.
Status remember_current_projects(CommandCall& call, const std::filesystem::path& path) {
  TaskEditStore& edits = task_edit_store(call.states());
  auto fingerprint = edits.fingerprint(path);
  if (!fingerprint) return std::move(fingerprint).take_error();
  edits.remember_unguarded(path, std::move(*fingerprint));
  return ok_status();
}

// Runs without the edit guard; the document is remembered only when it did not change while
// it was read.
Result<Json> load_offline_projects_command(CommandCall& call) {
  auto path = offline_projects_path(call.app().get());
  if (!path) return std::move(path).take_error();
  TaskEditStore& edits = task_edit_store(call.states());
  auto before = edits.fingerprint(*path);
  if (!before) return std::move(before).take_error();
  auto projects = load_offline_projects_file(*path);
  if (!projects) return std::move(projects).take_error();
  auto after = edits.fingerprint(*path);
  if (!after) return std::move(after).take_error();
  // Fingerprints taken on both sides of the read must agree. If another instance saves between
  // them, the loaded projects may belong to either version, so nothing is remembered and the
  // caller is told to refresh.
  if (*before != *after) return fail(kTaskRefreshRequiredMessage);
  edits.remember_unguarded(*path, std::move(*after));
  return entries_json(*projects);
}

Result<Json> save_offline_projects_command(CommandCall& call) {
  auto projects = call.json_list_arg("projects");
  if (!projects) return std::move(projects).take_error();
  auto path = offline_projects_path(call.app().get());
  if (!path) return std::move(path).take_error();
  auto guard = take_guard_beside(call, *path);
  if (!guard) return std::move(guard).take_error();
  PELK_TRY_STATUS(require_task_write(*guard));
  PELK_TRY_STATUS(save_offline_projects_file(*path, *projects));
  // The guard is still in scope here, so the fingerprint is taken before this command gives it up.
  PELK_TRY_STATUS(remember_current_projects(call, *path));
  return Json(nullptr);
}

// The loader is a template argument, so each instantiation has the plain command signature and can
// be registered directly.
template <Result<std::vector<Json>> (*Load)(const std::filesystem::path&)>
Result<Json> load_file_command(CommandCall& call) {
  auto path = call.string_arg("path");
  if (!path) return std::move(path).take_error();
  auto entries = Load(*path);
  if (!entries) return std::move(entries).take_error();
  return entries_json(*entries);
}

// `entry_key` is a second run-time parameter, so this does not have the command signature; the
// registration wraps it in lambdas that supply the key.
template <Status (*Save)(const std::filesystem::path&, const Json&)>
Result<Json> save_file_command(CommandCall& call, const char* entry_key) {
  auto path = call.string_arg("path");
  if (!path) return std::move(path).take_error();
  auto entry = call.json_arg(entry_key);
  if (!entry) return std::move(entry).take_error();
  PELK_TRY_STATUS(Save(*path, *entry));
  return Json(nullptr);
}

// Has three outcomes: true when the lock is not held, false when it is held and writing is
// allowed, and an error when it is held but require_task_write refuses, for which the caller gets
// that message. True means the same as `readOnly` in the refreshed workspace.
Result<Json> task_edit_status_command(CommandCall& call) {
  auto path = program_tasks_path(call.app().get());
  if (!path) return std::move(path).take_error();
  auto guard = take_guard_beside(call, *path);
  if (!guard) return std::move(guard).take_error();
  if (!guard->held()) return Json(true);
  PELK_TRY_STATUS(require_task_write(*guard));
  return Json(false);
}

// Reloads everything the page shows and only then lifts the refresh requirement. Each earlier step
// returns on failure, so the requirement stays until one pass has succeeded completely. It also
// works without holding the lock; the workspace is then marked read-only.
Result<Json> refresh_task_workspace_command(CommandCall& call) {
  const auto app = call.app();
  auto tasks_path = program_tasks_path(app.get());
  if (!tasks_path) return std::move(tasks_path).take_error();
  auto rolling_path = rolling_code_state_path(app.get());
  if (!rolling_path) return std::move(rolling_path).take_error();
  auto guard = take_guard_beside(call, *tasks_path);
  if (!guard) return std::move(guard).take_error();
  auto tasks = load_program_tasks_tracked(*guard, *tasks_path);
  if (!tasks) return std::move(tasks).take_error();
  auto rolling = load_rolling_code_state_tracked(*guard, *rolling_path);
  if (!rolling) return std::move(rolling).take_error();
  // The page reloads the offline projects with the refreshed workspace.
  auto projects_path = offline_projects_path(app.get());
  if (!projects_path) return std::move(projects_path).take_error();
  // Only the fingerprint is recorded here; the projects themselves are not part of the answer.
  PELK_TRY_STATUS(remember_current_projects(call, *projects_path));
  // Runs after all the loads, so that a document changed by another instance in the meantime is
  // noticed before the requirement is cleared.
  PELK_TRY_STATUS(check_task_fingerprints(*guard));
  guard->clear_refresh_required();
  Json workspace = Json::object();
  workspace["readOnly"] = !guard->held();
  workspace["tasks"] = entries_json(*tasks);
  workspace["rollingCode"] = serialize_rolling_code_state(*rolling);
  return workspace;
}

// The path function is a template argument, which gives one command per document without a
// wrapper.
template <Result<std::filesystem::path> (*Path)(const AppHandle*)>
Result<Json> file_path_command(CommandCall& call) {
  auto path = Path(call.app().get());
  if (!path) return std::move(path).take_error();
  return Json(path->string());
}

}  // namespace

// Creates the store on first use, without any locking of its own. The reference stays valid while
// `states` keeps this store.
TaskEditStore& task_edit_store(ManagedStates& states) {
  if (!states.edits) states.edits = std::make_shared<TaskEditStore>();
  return *states.edits;
}

// Only a failed attempt is an error. A guard that does not hold the lock still answers ok, so
// startup goes on and the commands find out through the guard they take themselves.
Status take_startup_task_edit_lock(ManagedStates& states, const std::filesystem::path& app_data_dir) {
  auto guard = take_task_edit_lock(task_edit_store(states), app_data_dir);
  if (!guard) return std::move(guard).take_error();
  return ok_status();
}

Status register_rolling_commands(Router& router) {
  // Creates the store before the first command is registered, so commands find it present and
  // never reach the unlocked creation.
  task_edit_store(router.states());
  using M = CommandMode;
  PELK_TRY_STATUS(register_rolling_preview_command(router));
  PELK_TRY_STATUS(register_rolling_code_commands(router));
  PELK_TRY_STATUS(register_program_command(router));
  // Of the commands added directly here, the five that take the edit guard are Async and the seven
  // that do not are Sync. Registration stops at the first failure, leaving the earlier commands
  // added.
  PELK_TRY_STATUS(router.add("load_program_tasks", M::Async, load_program_tasks_command));
  PELK_TRY_STATUS(router.add("save_program_tasks", M::Async, save_program_tasks_command));
  PELK_TRY_STATUS(router.add("task_edit_status", M::Async, task_edit_status_command));
  PELK_TRY_STATUS(router.add("refresh_task_workspace", M::Async, refresh_task_workspace_command));
  PELK_TRY_STATUS(router.add("save_offline_projects", M::Async, save_offline_projects_command));
  PELK_TRY_STATUS(router.add("load_offline_projects", M::Sync, load_offline_projects_command));
  PELK_TRY_STATUS(router.add("program_tasks_file_path", M::Sync, file_path_command<program_tasks_path>));
  PELK_TRY_STATUS(router.add("offline_projects_file_path", M::Sync, file_path_command<offline_projects_path>));
  PELK_TRY_STATUS(router.add("load_program_task_file", M::Sync, load_file_command<load_program_task_file>));
  PELK_TRY_STATUS(router.add("load_offline_project_file", M::Sync, load_file_command<load_offline_project_file>));
  // The key must match the argument name the caller sends: "task" here, "project" for the offline
  // project below.
  PELK_TRY_STATUS(router.add("save_program_task_file", M::Sync, [](CommandCall& call) {
    return save_file_command<save_program_task_file>(call, "task");
  }));
  PELK_TRY_STATUS(router.add("save_offline_project_file", M::Sync, [](CommandCall& call) {
    return save_file_command<save_offline_project_file>(call, "project");
  }));
  return ok_status();
}

}  // namespace pelk
