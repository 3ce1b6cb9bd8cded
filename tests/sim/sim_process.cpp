/*
 * Starts a program with posix_spawn, gathers its standard output and standard error through two
 * pipes, and reaps it. The constructor builds the argument and environment arrays and keeps the
 * read ends; pump_once then does the reading for both read_until_stderr and finish. They share one
 * result, so text gathered while waiting for a marker is still in what finish returns. finish
 * comes last, as it waits for the child to end; an object destroyed before that kills and reaps
 * its child.
 */
#include "sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace pelk::sim::test {
namespace {

bool owned_variable(const std::string& name) {
  return name.rfind("PELK_SIM_", 0) == 0 || name == "PELK_PROGRAMMER_WINUSB_SESSION_OWNER";
}

// Names in `changes` are left out of the inherited copy first and then added if they have a value,
// so a variable is not listed twice and an empty optional simply stays out.
std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (owned_variable(name) || changes.count(name) > 0) continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers lead into `texts`, which must outlive the result and stay unmodified. The closing
// null marks the end of the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

SimChild::SimChild(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC closes these four descriptors in the child at exec; the copies that dup2 puts on 1
  // and 2 do not inherit the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto env_texts = child_environment(env);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The write ends must be closed here as well: a read reports end of file once no process holds
  // them, and pump_once needs that to finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + program + ": " + std::strerror(rc));
}

SimChild::~SimChild() {
  // finish sets pid_ to -1, so a child already reaped is not signalled again.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Waits for output on either stream and appends it; false once both have ended.
bool SimChild::pump_once() {
  // poll skips negative descriptors, so a stream that has ended can keep its slot.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // There is no time limit. An interrupted wait returns true so that the caller tries again;
  // another poll error ends the caller's loop.
  if (::poll(fds, 2, -1) < 0) return errno == EINTR;
  int* fd_of[2] = {&out_fd_, &err_fd_};
  std::string* text_of[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    // A closed write end may show up as POLLHUP without POLLIN; the read below then returns 0 and
    // the stream is closed.
    if (*fd_of[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    const auto n = ::read(*fd_of[i], buffer, sizeof buffer);
    if (n > 0) {
      text_of[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*fd_of[i]);
      *fd_of[i] = -1;
    }
  }
  return true;
}

bool SimChild::read_until_stderr(const std::string& marker) {
  // The whole text is searched each time, so a marker split over two reads is found, and one that
  // came earlier needs no further read.
  while (result_.err.find(marker) == std::string::npos) {
    if (!pump_once()) return false;
  }
  return true;
}

void SimChild::kill(int signal) {
  // After finish pid_ is -1, which ::kill would take as every process it may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

Finished SimChild::finish() {
  // Draining comes before waitpid: a child blocked on a full pipe would not exit.
  while (pump_once()) {
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // One of the two fields is set; the other keeps its default, -1 for the exit code or 0 for the
  // signal.
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return result_;
}

Finished run_child(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env) {
  SimChild child(program, args, env);
  return child.finish();
}

}  // namespace pelk::sim::test
