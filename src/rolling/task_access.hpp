#pragma once
// Who may change the task workspace. The one instance holding the lock on "task-edit.lock" in
// the application data directory is the editor; every other instance is read-only. Every
// instance remembers a fingerprint of each watched file ("program-tasks.json",
// "rolling-code.json") as it last read or wrote it, and refuses writes once one of them changed
// underneath it, until the workspace is refreshed.
//
// Threads: TaskEditStore is one mutex around the state; a TaskEditGuard keeps it locked for
// the whole command body. Lock order: the rolling-code store's mutex first, then this guard.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "rolling/edit_lock_file.hpp"
#include "rolling/file_fingerprints.hpp"

namespace pelk {

/// The file name of the edit lock in the application data directory.
inline constexpr const char* kTaskEditLockName = "task-edit.lock";

inline constexpr const char* kTaskReadOnlyMessage =
    "TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。请关闭占用任务的实例后点击刷新。";
inline constexpr const char* kTaskRefreshRequiredMessage =
    "TASK_REFRESH_REQUIRED: 任务或滚码配置已被其他用户或应用修改，请刷新后重试。";

/// The task edit state of this process: created once at start-up, shared by every command.
class TaskEditStore {
 public:
  TaskEditStore() = default;
  /// With the reader and clock of its file fingerprints (tests count the reads).
  TaskEditStore(FileFingerprints::Reader reader, FileFingerprints::Clock clock)
      : files_(std::move(reader), std::move(clock)) {}
  TaskEditStore(const TaskEditStore&) = delete;
  TaskEditStore& operator=(const TaskEditStore&) = delete;

  /// The fingerprint of a file now (file_fingerprint), hashed again only when the file changed
  /// since this store last hashed it. Takes only the fingerprints' own mutex, never the guard's.
  Result<FileFingerprint> fingerprint(const std::filesystem::path& path) { return files_.fingerprint(path); }

  /// Remembers `fingerprint` of a file read or written without the guard
  /// ("offline-projects.json"), so that a later write checks it like the watched files: an
  /// instance that becomes the editor after another one never writes over a document it has
  /// not seen. Takes only the store's second mutex, never the guard's.
  void remember_unguarded(const std::filesystem::path& path, FileFingerprint fingerprint) {
    std::lock_guard lock(unguarded_mutex_);
    unguarded_fingerprints_[path] = std::move(fingerprint);
  }

 private:
  friend class TaskEditGuard;

  std::mutex mutex_;
  std::optional<EditLockFile> lock_file_;  // kept open until the process ends
  std::map<std::filesystem::path, FileFingerprint> fingerprints_;  // added or replaced, never removed
  bool refresh_required_ = false;
  // Files read without the guard ("offline-projects.json", read on the command thread, which
  // must not wait for a programming run holding the guard); taken inside mutex_ or alone.
  std::mutex unguarded_mutex_;
  std::map<std::filesystem::path, FileFingerprint> unguarded_fingerprints_;
  FileFingerprints files_;  // what every fingerprint of this store is taken with
};

/// The locked TaskEditStore; "held" when this instance is the editor. Move-only.
class TaskEditGuard {
 public:
  explicit TaskEditGuard(TaskEditStore& store) : store_(&store), lock_(store.mutex_) {}

  bool held() const { return store_->lock_file_.has_value(); }
  bool refresh_required() const { return store_->refresh_required_; }
  void set_refresh_required() { store_->refresh_required_ = true; }
  void clear_refresh_required() { store_->refresh_required_ = false; }

  /// Keeps the lock for the rest of the process.
  void adopt_lock_file(EditLockFile file) { store_->lock_file_.emplace(std::move(file)); }

  const std::map<std::filesystem::path, FileFingerprint>& fingerprints() const { return store_->fingerprints_; }
  /// Every remembered file: the watched ones and those remembered without the guard.
  std::map<std::filesystem::path, FileFingerprint> all_fingerprints() const {
    std::map<std::filesystem::path, FileFingerprint> all = store_->fingerprints_;
    std::lock_guard lock(store_->unguarded_mutex_);
    for (const auto& [path, fingerprint] : store_->unguarded_fingerprints_) all.emplace(path, fingerprint);
    return all;
  }
  /// TaskEditStore::fingerprint.
  Result<FileFingerprint> fingerprint(const std::filesystem::path& path) { return store_->fingerprint(path); }
  void set_fingerprint(const std::filesystem::path& path, FileFingerprint fingerprint) {
    store_->fingerprints_[path] = std::move(fingerprint);
  }

 private:
  TaskEditStore* store_;
  std::unique_lock<std::mutex> lock_;
};

/// Locks the store and, while this instance is not the editor yet, creates `directory`
/// ("无法创建任务目录：{}") and tries the lock on its "task-edit.lock" without waiting. A lock
/// held by another process is no error: the guard is then not held.
Result<TaskEditGuard> take_task_edit_lock(TaskEditStore& store, const std::filesystem::path& directory);

/// Before every write: TASK_READ_ONLY when not held, TASK_REFRESH_REQUIRED when the flag is
/// set (nothing re-hashed), otherwise check_task_fingerprints.
Status require_task_write(TaskEditGuard& guard);

/// Re-hashes every remembered file (those read without the guard too); a changed one sets the
/// refresh flag and fails with TASK_REFRESH_REQUIRED. A read failure is returned as it is, the
/// flag untouched.
Status check_task_fingerprints(TaskEditGuard& guard);

/// Remembers the current fingerprint of `path`, after this instance wrote it.
Status remember_task_fingerprint(TaskEditGuard& guard, const std::filesystem::path& path);

/// The fingerprint of a file, read and hashed now: none when it does not exist;
/// "读取任务状态失败：{}" when it exists but cannot be read.
Result<FileFingerprint> file_fingerprint(const std::filesystem::path& path);

/// Reads a watched file with `reader` between two fingerprints. Equal: the fingerprint is
/// remembered and the document answered. Different (the file changed while it was read): the
/// refresh flag is set and TASK_REFRESH_REQUIRED answered.
template <typename T>
Result<T> load_tracked(TaskEditGuard& guard, const std::filesystem::path& path,
                       const std::function<Result<T>(const std::filesystem::path&)>& reader) {
  auto before = guard.fingerprint(path);
  if (!before) return std::move(before).take_error();
  Result<T> document = reader(path);
  if (!document) return document;
  auto after = guard.fingerprint(path);
  if (!after) return std::move(after).take_error();
  if (*before != *after) {
    guard.set_refresh_required();
    return fail(kTaskRefreshRequiredMessage);
  }
  guard.set_fingerprint(path, *after);
  return document;
}

}  // namespace pelk
