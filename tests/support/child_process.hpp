#pragma once
// Test helpers for child processes, started with posix_spawn and the test's own environment
// (plus any variables a test sets):
//   ChildProcess  a long-running child with a pipe to its stdin and one from its stdout, read
//                 line by line (stderr is inherited);
//   run_tool      a one-shot tool run to its end with stdin from /dev/null, its stdout and
//                 stderr collected together;
//   process_gone  whether a process has ended (a zombie counts).
// Exit statuses are the exit code, or minus the signal number for a death by signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace pelk::testing_support {

namespace detail {

// NUL-terminated C strings over owned texts, as posix_spawn takes them.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> texts) : texts_(std::move(texts)) {
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The test's environment with `changes` set on top.
inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [key, value] : changes) merged[key] = value;
  std::vector<std::string> texts;
  for (const auto& [key, value] : merged) texts.push_back(key + "=" + value);
  return texts;
}

inline int decoded_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

inline int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1000;
  }
  return decoded_status(status);
}

}  // namespace detail

/// A running child with pipes on stdin and stdout. Killed (SIGKILL) and reaped when destroyed.
class ChildProcess {
 public:
  /// Starts `program` with `args`; throws std::runtime_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment = {}) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    detail::CStrings argv(std::move(argv_texts));
    detail::CStrings envp(detail::environment_with(environment));
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.get(), envp.get());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
    if (spawned != 0) {
      pid_ = -1;
      close_input();
      ::close(stdout_);
      throw std::runtime_error("cannot start " + program);
    }
  }

  ~ChildProcess() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Writes `line` and a line feed to the child's stdin.
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  /// The next line of the child's stdout without its line feed (a last line without one as
  /// well); none at the end of the output. With a `guard`, also none when the child has
  /// printed nothing for that long (a guard against a hanging child, not a timing check).
  std::optional<std::string> read_line(std::optional<std::chrono::milliseconds> guard = std::nullopt) {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      if (!fill(guard)) break;
    }
    if (pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
  }

  /// Closes the child's stdin (it sees the end of its input).
  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }
  void kill_now() { signal(SIGKILL); }

  /// Waits for the child's end; its exit status (see above).
  int wait() {
    if (pid_ <= 0) return -1000;
    const int status = detail::wait_for(pid_);
    pid_ = -1;
    return status;
  }

  pid_t pid() const { return pid_; }

 private:
  // Appends what the child printed next; false at the end of its output or after `guard`.
  bool fill(std::optional<std::chrono::milliseconds> guard) {
    if (guard) {
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(guard->count())) <= 0) return false;
    }
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
};

/// True when process `pid` is gone or only a zombie. A SIGKILL is delivered asynchronously, so
/// the answer may take a moment; this waits up to five seconds for it.
inline bool process_gone(pid_t pid) {
  const auto gone_now = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  for (int i = 0; i < 500; ++i) {
    if (gone_now()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

/// Waits (up to five seconds) for a fake tool to write its child's process id into `file`:
/// the tool has then started that child. 0 when it never did.
inline pid_t wait_for_pid_file(const std::filesystem::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

/// What a one-shot tool run gave.
struct ToolRun {
  int status = -1;     // exit status (see above); -1 when it could not be started
  std::string output;  // stdout and stderr, interleaved
};

/// Runs `args` (the program first) to its end with stdin from /dev/null.
inline ToolRun run_tool(std::vector<std::string> args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  detail::CStrings argv(std::move(args));
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv.get()[0], &actions, nullptr, argv.get(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ToolRun run;
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  run.status = detail::wait_for(pid);
  return run;
}

}  // namespace pelk::testing_support
