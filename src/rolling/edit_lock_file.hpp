#pragma once
// The operating-system lock on "task-edit.lock": an exclusive whole-file lock taken without
// waiting and kept while the handle is open. The lock belongs to the open file, so it ends
// when the handle is closed or the process exits.

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace pelk {

/// An open lock file on which this process holds the exclusive lock. Move-only; closing it
/// (destruction) releases the lock.
class EditLockFile {
 public:
  EditLockFile(EditLockFile&& other) noexcept;
  EditLockFile& operator=(EditLockFile&& other) noexcept;
  EditLockFile(const EditLockFile&) = delete;
  EditLockFile& operator=(const EditLockFile&) = delete;
  ~EditLockFile();

  /// Opens (creating, never truncating) `path` and tries the exclusive lock at once.
  /// Another holder is no error: the file is closed and nothing is answered. Failures:
  /// "无法打开任务编辑锁：{}" and "无法锁定任务：{}" with the system's text.
  static Result<std::optional<EditLockFile>> try_lock(const std::filesystem::path& path);

 private:
  explicit EditLockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace pelk
