// Owned temporary directories on Linux: mkdtemp, then an owner file created exclusively inside
// and locked with flock(2); the sweep takes that lock without waiting.

#include "common/owned_temp_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/file_io.hpp"
#include "common/os_error.hpp"

namespace pelk {
namespace fs = std::filesystem;
namespace {

constexpr int kAttempts = 100;

void remove_tree_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

Result<fs::path> system_temp_dir() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return fail(os_error_text(error));
  return base;
}

Result<OwnedTempDir> OwnedTempDir::create() {
  auto base = system_temp_dir();
  if (!base) return std::move(base).take_error();
  return create_in(*base);
}

Result<OwnedTempDir> OwnedTempDir::create_in(const fs::path& folder) {
  PELK_TRY_STATUS(check_path_bytes(folder));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string pattern = (folder / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error_text());
    const fs::path dir = pattern;
    const fs::path owner = dir / kTempDirOwnerFile;
    const int fd = ::open(owner.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const std::string error = last_os_error_text();
      remove_tree_quietly(dir);
      return fail(error);
    }
    // A sweep in another process may have locked the new owner file before us and removed the
    // directory; it holds the lock while it removes, so once ours is granted the file's link
    // count tells. Then start again with a new directory.
    struct stat info {};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0) {
      const std::string error = last_os_error_text();
      ::close(fd);
      remove_tree_quietly(dir);
      return fail(error);
    }
    if (info.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    return OwnedTempDir(dir, fd);
  }
  return fail(os_error_text(EEXIST));
}

OwnedTempDir::OwnedTempDir(OwnedTempDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

OwnedTempDir::~OwnedTempDir() {
  if (!path_.empty()) remove_tree_quietly(path_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::size_t remove_orphaned_temp_dirs(const fs::path& folder) {
  std::size_t removed = 0;
  const uid_t user = ::geteuid();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path dir = it->path();
    if (!is_temp_file_name(dir.filename().native())) continue;
    struct stat dir_info {};
    if (::lstat(dir.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode) || dir_info.st_uid != user) continue;
    const fs::path owner = dir / kTempDirOwnerFile;
    const int fd = ::open(owner.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // no owner file: not one of ours
    struct stat owner_info {};
    const bool orphaned =
        ::fstat(fd, &owner_info) == 0 && S_ISREG(owner_info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (orphaned) {
      // Removed while this process holds the lock, so a new owner of the name waits and sees it.
      remove_tree_quietly(dir);
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace pelk
