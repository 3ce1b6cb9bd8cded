#pragma once
// An exclusive lock between processes on a lock file beside a store, held around a
// read-modify-write of the store so that two instances of the application cannot lose each
// other's changes. The lock belongs to the open file (flock(2)), so it ends when the object is
// destroyed or the process exits; a lock inside one process is still needed between threads.
//
// Threads: a lock object belongs to one thread; distinct objects may lock the same file from
// any threads and processes, one at a time.

#include <filesystem>

#include "common/result.hpp"

namespace pelk {

class FileLock {
 public:
  /// Opens (creating, never truncating) `path` and waits for its exclusive lock. Fails with
  /// the system's text.
  static Result<FileLock> lock_exclusive(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace pelk
