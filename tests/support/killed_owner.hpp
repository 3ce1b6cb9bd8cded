#pragma once
// A temporary of ours whose owning process was killed with SIGKILL while it held it: what a
// crashed instance leaves for a later start to clean up.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pelk::testing_support {

/// Forks a child that calls `make` (answering a held temporary with `path()`, or an empty
/// result), lets `fill` write into it, reports its file name and waits to be killed; then kills
/// it with SIGKILL and reaps it. Answers the temporary's file name, empty when it was not made.
template <typename Make, typename Fill>
std::string name_left_by_killed_owner(Make make, Fill fill) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto held = make();
    const std::string name = held ? held->path().filename().string() : std::string();
    if (held) fill(held->path());
    (void)!::write(report[1], name.data(), name.size());
    ::pause();  // until killed
    std::_Exit(0);
  }
  ::close(report[1]);
  char name[64] = {};
  const ssize_t count = ::read(report[0], name, sizeof name - 1);
  ::close(report[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return count > 0 ? std::string(name, static_cast<std::size_t>(count)) : std::string();
}

}  // namespace pelk::testing_support
