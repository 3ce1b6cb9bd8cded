#pragma once
// A temporary directory for one run's files whose owner other processes can recognise: it
// holds a lock file, ".pelk-owner", that the owning object keeps locked (flock) for its life.
// The kernel drops the lock when the owner ends, however it ends (a signal, kill -9), so a
// later start tells a directory a killed run left from one a running instance still uses,
// without guessing from its age and without trusting a process id that may have been reused.
//
// Threads: an object belongs to one thread at a time; distinct objects and the sweep may run
// on any threads and in any processes.

#include <cstddef>
#include <filesystem>

#include "common/result.hpp"

namespace pelk {

/// The lock file's name inside an owned directory.
inline constexpr const char* kTempDirOwnerFile = ".pelk-owner";

class OwnedTempDir {
 public:
  /// A new directory "<folder>/.tmp" + six random letters and digits, its owner lock held.
  /// The error is the system's text.
  static Result<OwnedTempDir> create_in(const std::filesystem::path& folder);
  /// The same in the system's temporary directory ($TMPDIR, else /tmp).
  static Result<OwnedTempDir> create();

  OwnedTempDir(OwnedTempDir&& other) noexcept;
  OwnedTempDir& operator=(OwnedTempDir&&) = delete;
  OwnedTempDir(const OwnedTempDir&) = delete;
  OwnedTempDir& operator=(const OwnedTempDir&) = delete;
  /// Removes the directory with everything in it (a failure to remove is ignored).
  ~OwnedTempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  OwnedTempDir(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_ = -1;  // the open, locked owner file; closed after the directory is removed
};

/// Removes from `folder` the owned directories whose owner is gone, whatever their age:
/// directories of this user with a temporary name whose owner lock nobody holds. Directories
/// without an owner file (another program's) and those of running owners stay. Answers how
/// many were removed.
std::size_t remove_orphaned_temp_dirs(const std::filesystem::path& folder);

/// The system's temporary directory, or none when it cannot be determined.
Result<std::filesystem::path> system_temp_dir();

}  // namespace pelk
