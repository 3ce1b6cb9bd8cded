// ToolProcess on Linux: posix_spawn with pipes, the child in its own process group, a pidfd
// so that the runner's wait wakes the moment the child ends, and an eventfd as WakeSignal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "common/os_error.hpp"
#include "programmer/tool_process.hpp"

extern char** environ;

namespace pelk {
namespace {

// Owner of one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe whose two ends are above the standard descriptors, both close-on-exec.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(os_error_text(errno));
    end = UniqueFd(moved);
  }
  return std::make_pair(std::move(ends[0]), std::move(ends[1]));
}

class PosixPipe final : public ToolPipe {
 public:
  explicit PosixPipe(UniqueFd fd) : fd_(std::move(fd)) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, size);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

 private:
  UniqueFd fd_;
};

class EventFdWake final : public WakeSignal {
 public:
  explicit EventFdWake(UniqueFd fd) : fd_(std::move(fd)) {}
  void notify() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
  }
  void clear() override {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_.get(), &count, sizeof count);
  }
  int native_handle() const override { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// The inherited environment with `overrides` set (replacing variables of the same name).
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      replaced = replaced || (text.size() > name.size() && text.substr(0, name.size()) == name &&
                              text[name.size()] == '=');
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// `killed`: this process sent the child SIGKILL, whose death then reads as a stop (code 1).
ToolExit exit_from(const siginfo_t& info, bool killed) {
  if (info.si_code == CLD_EXITED) return ToolExit{info.si_status, std::nullopt};
  if (killed && info.si_status == SIGKILL) return ToolExit{1, info.si_status};
  return ToolExit{256 + info.si_status, info.si_status};
}

// posix_spawn's two attribute records, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Standard input from the null device, output to the pipes; the child leads a new process
// group and starts with an empty signal mask and default handlers, whatever this process set.
int prepare(SpawnSetup& setup, int out_fd, int err_fd) {
  int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out_fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err_fd, 2);
  if (rc != 0) return rc;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  rc = posix_spawnattr_setflags(&setup.attributes,
                                POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  return rc;
}

// The children not yet collected, by process id. An id stays here until its child has been
// waited for, so while it is listed it cannot belong to another process, and a signal to its
// group reaches only what the tool started.
class LiveChildren {
 public:
  // A child started after the stop of every tool (a worker that had not yet seen it) is ended
  // at once: the process is about to exit.
  void add(pid_t pid) {
    std::lock_guard guard(mutex_);
    pids_.insert(pid);
    if (stopped_ && ::kill(-pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
  }
  // Waits for the child (blocking or not) and forgets it once collected, in one step.
  int wait(pid_t pid, siginfo_t& info, int options) {
    std::lock_guard guard(mutex_);
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, options | WNOWAIT);
    if (rc != 0 || info.si_pid == 0) return rc;
    // The child has ended: collect it now, under the lock that keeps its id from being reused.
    siginfo_t collected{};
    (void)::waitid(P_PID, static_cast<id_t>(pid), &collected, WEXITED);
    pids_.erase(pid);
    return 0;
  }
  void kill_all() {
    std::lock_guard guard(mutex_);
    stopped_ = true;
    for (const pid_t pid : pids_) {
      if (::kill(-pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
    }
  }

 private:
  std::mutex mutex_;
  std::set<pid_t> pids_;
  bool stopped_ = false;  // every tool was stopped: the process is ending
};

LiveChildren& live_children() {
  static LiveChildren children;
  return children;
}

// Waits for `pid` to end (WEXITED, optionally WNOHANG) without holding the registry's lock
// while blocking: a blocking wait first waits without collecting, then collects under the lock.
int wait_child(pid_t pid, siginfo_t& info, bool block) {
  if (block) {
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return -1;
    }
  }
  return live_children().wait(pid, info, WEXITED | WNOHANG);
}

class PosixSpawnProcess final : public ToolProcess {
 public:
  PosixSpawnProcess(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err)
      : pid_(pid), pidfd_(std::move(pidfd)), out_(std::move(out)), err_(std::move(err)) {
    live_children().add(pid_);
  }

  // A child still running when its owner goes is left to end by itself; a detached waiter
  // collects it then, so that it does not stay behind as a zombie.
  ~PosixSpawnProcess() override {
    if (exit_) return;
    const pid_t pid = pid_;
    std::thread([pid] {
      siginfo_t info{};
      while (wait_child(pid, info, true) != 0 && errno == EINTR) {
      }
    }).detach();
  }

  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

  std::unique_ptr<ToolPipe> take_stdout() override { return take(out_); }
  std::unique_ptr<ToolPipe> take_stderr() override { return take(err_); }

  Status kill() override {
    if (exit_) return ok_status();  // collected: the id may already belong to another process
    // The group may be gone while the child itself is not yet collected.
    if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0) return fail(os_error_text(errno));
    killed_ = true;
    return ok_status();
  }

  Result<std::optional<ToolExit>> try_wait() override {
    if (exit_) return exit_;
    siginfo_t info{};
    if (wait_child(pid_, info, false) != 0) return fail(os_error_text(errno));
    if (info.si_pid == 0) return std::optional<ToolExit>{};
    exit_ = exit_from(info, killed_);
    return exit_;
  }

  Result<ToolExit> wait() override {
    if (exit_) return *exit_;
    siginfo_t info{};
    while (wait_child(pid_, info, true) != 0) {
      if (errno != EINTR) return fail(os_error_text(errno));
    }
    exit_ = exit_from(info, killed_);
    return *exit_;
  }

  void wait_for_exit_or(WakeSignal& wake, std::chrono::milliseconds timeout) override {
    pollfd fds[2] = {{wake.native_handle(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    // Without a pidfd (an old kernel) the exit is noticed when the timeout ends.
    const nfds_t count = (pidfd_.valid() && !exit_) ? 2 : 1;
    while (::poll(fds, count, static_cast<int>(timeout.count())) < 0 && errno == EINTR) {
    }
  }

 private:
  static std::unique_ptr<ToolPipe> take(UniqueFd& fd) {
    if (!fd.valid()) return nullptr;
    return std::make_unique<PosixPipe>(std::move(fd));
  }

  pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd out_;
  UniqueFd err_;
  std::optional<ToolExit> exit_;
  bool killed_ = false;
};

}  // namespace

void stop_every_tool_process() { live_children().kill_all(); }

Result<std::unique_ptr<WakeSignal>> WakeSignal::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  return std::unique_ptr<WakeSignal>(std::make_unique<EventFdWake>(UniqueFd(fd)));
}

Result<std::unique_ptr<ToolProcess>> ToolProcess::spawn(const ToolLaunch& launch) {
  auto out = make_pipe();
  if (!out) return std::move(out).take_error();
  auto err = make_pipe();
  if (!err) return std::move(err).take_error();

  SpawnSetup setup;
  if (const int rc = prepare(setup, out->second.get(), err->second.get()); rc != 0) {
    return fail(os_error_text(rc));
  }
  std::string program = launch.program.string();
  std::vector<std::string> argv_texts;
  argv_texts.reserve(launch.args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_texts = child_environment(launch.environment);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));
  out->second.reset();
  err->second.reset();
  // Called through syscall(): the glibc 2.36 header declares pidfd_open without C linkage.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return std::unique_ptr<ToolProcess>(std::make_unique<PosixSpawnProcess>(
      pid, std::move(pidfd), std::move(out->first), std::move(err->first)));
}

}  // namespace pelk
