// Starting the elevation program with the process's own standard handles and waiting for it.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "common/os_error.hpp"
#include "updates/driver_install.hpp"

extern char** environ;

namespace pelk {

ElevatedRun run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return ElevatedRun{std::nullopt, os_error_text(ENOENT), true};
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); error != 0) {
    return ElevatedRun{std::nullopt, os_error_text(error), error == ENOENT};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ElevatedRun{std::nullopt, last_os_error_text(), false};
  }
  if (WIFEXITED(status)) return ElevatedRun{WEXITSTATUS(status), {}, false};
  // A signal ended it: report it as the shell does, 128 + the signal.
  return ElevatedRun{128 + WTERMSIG(status), {}, false};
}

}  // namespace pelk
