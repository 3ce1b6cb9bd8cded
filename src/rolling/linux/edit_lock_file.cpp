#include "rolling/edit_lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/os_error.hpp"

namespace pelk {

EditLockFile::EditLockFile(EditLockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EditLockFile& EditLockFile::operator=(EditLockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

EditLockFile::~EditLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<EditLockFile>> EditLockFile::try_lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail("无法打开任务编辑锁：" + last_os_error_text());
  // flock belongs to the open file description: a second open in this same process or any
  // other process is refused, and the lock ends only when this descriptor is closed.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return std::optional<EditLockFile>(EditLockFile(fd));
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return std::optional<EditLockFile>{};
  return fail("无法锁定任务：" + os_error_text(error));
}

}  // namespace pelk
