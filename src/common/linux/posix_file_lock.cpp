// The inter-process lock on POSIX: flock(2), never fcntl locks (those belong to the process
// and end when any of its descriptors of the file is closed).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/file_io.hpp"
#include "common/file_lock.hpp"
#include "common/os_error.hpp"

namespace pelk {

Result<FileLock> FileLock::lock_exclusive(const std::filesystem::path& path) {
  PELK_TRY_STATUS(check_path_bytes(path));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error_text());
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::string error = last_os_error_text();
    ::close(fd);
    return fail(error);
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace pelk
