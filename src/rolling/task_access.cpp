/*
 * Decides whether this process may write the task files and notices when their content changed
 * elsewhere. A command takes the guard first, calls require_task_write before it writes and
 * remembers the new fingerprint afterwards; without that last step its own write would look
 * foreign at the next check.
 */
#include "rolling/task_access.hpp"

#include <system_error>

#include "common/os_error.hpp"

namespace pelk {

Result<TaskEditGuard> take_task_edit_lock(TaskEditStore& store, const std::filesystem::path& directory) {
  TaskEditGuard guard(store);
  // The store keeps a lock won by an earlier command, so it is not tried again.
  if (guard.held()) return guard;
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return fail("无法创建任务目录：" + os_error_text(error));
  auto lock = EditLockFile::try_lock(directory / kTaskEditLockName);
  if (!lock) return std::move(lock).take_error();
  if (*lock) guard.adopt_lock_file(std::move(**lock));
  return guard;
}

Status require_task_write(TaskEditGuard& guard) {
  if (!guard.held()) return fail(kTaskReadOnlyMessage);
  if (guard.refresh_required()) return fail(kTaskRefreshRequiredMessage);
  return check_task_fingerprints(guard);
}

Status check_task_fingerprints(TaskEditGuard& guard) {
  const auto remembered_files = guard.all_fingerprints();
  for (const auto& [path, remembered] : remembered_files) {
    auto current = guard.fingerprint(path);
    if (!current) return std::move(current).take_error();
    // A file that appeared or vanished differs too, since a missing one has the fingerprint
    // "none".
    if (*current != remembered) {
      guard.set_refresh_required();
      return fail(kTaskRefreshRequiredMessage);
    }
  }
  return ok_status();
}

Status remember_task_fingerprint(TaskEditGuard& guard, const std::filesystem::path& path) {
  auto fingerprint = guard.fingerprint(path);
  if (!fingerprint) return std::move(fingerprint).take_error();
  guard.set_fingerprint(path, *fingerprint);
  return ok_status();
}

Result<FileFingerprint> file_fingerprint(const std::filesystem::path& path) {
  // Fingerprints that keep nothing yet read the file.
  return FileFingerprints().fingerprint(path);
}

}  // namespace pelk
