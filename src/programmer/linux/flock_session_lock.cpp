/*
 * Turns a lock name into a per-user file path and takes a non-blocking exclusive flock on that
 * file, handing back an object that holds the lock for as long as it lives. Both platform entry
 * points first build a path, one from a fixed name and one from a serial endpoint, and then share
 * the same acquire function.
 */
#include "programmer/linux/flock_session_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/os_error.hpp"

namespace pelk {
namespace {

constexpr const char* lock_name = "Kestrune.PelkProgrammer.WinUSB.16C0.05DF";

// Owns the locked descriptor; closing it releases the flock.
class FlockHeldLock final : public HeldSessionLock {
 public:
  explicit FlockHeldLock(int fd) : fd_(fd) {}
  ~FlockHeldLock() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FlockHeldLock(const FlockHeldLock&) = delete;
  FlockHeldLock& operator=(const FlockHeldLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// "<folder>/<name>.lock" in the runtime folder, or "/tmp/<name>-<uid>.lock" without one.
std::filesystem::path lock_file_path(const std::string& name) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset; joining the name to an empty folder would give a path
  // relative to the working directory.
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    return std::filesystem::path(runtime_dir) / (name + ".lock");
  }
  return std::filesystem::path("/tmp") / (name + "-" + std::to_string(::getuid()) + ".lock");
}

std::filesystem::path session_lock_path() { return lock_file_path(lock_name); }

std::filesystem::path port_lock_path(std::string_view endpoint) {
  std::error_code error;
  // If the path cannot be resolved, the endpoint's own text names the lock, so a lock can still be
  // attempted.
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(endpoint), error);
  std::string port = error ? std::string(endpoint) : resolved.string();
  for (char& c : port) {
    // The cast matters: isalnum is undefined for negative char values, which bytes above 0x7F can
    // be.
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return lock_file_path("Kestrune.PelkProgrammer.Serial." + port);
}

Result<std::unique_ptr<HeldSessionLock>> acquire_flock_session_lock(const std::filesystem::path& path) {
  // O_NOFOLLOW: in the shared /tmp fallback a planted symbolic link must not redirect the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("无法创建烧录器独占锁：" + os_error_text(errno));
  // flock belongs to the open file description, so a second attempt within this same process is
  // refused too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return fail("烧录器已被其他软件连接，请先断开另一软件中的设备。");
    return fail("无法获取烧录器独占锁：" + os_error_text(error));
  }
  return std::unique_ptr<HeldSessionLock>(std::make_unique<FlockHeldLock>(fd));
}

Result<std::unique_ptr<HeldSessionLock>> acquire_platform_session_lock() {
  return acquire_flock_session_lock(session_lock_path());
}

Result<std::unique_ptr<HeldSessionLock>> acquire_platform_port_lock(std::string_view endpoint) {
  return acquire_flock_session_lock(port_lock_path(endpoint));
}

void name_current_thread(std::string_view name) {
  // Linux thread names hold at most 15 bytes; a longer name is cut.
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace pelk
