#pragma once
// Runs the tool simulator as a child process, as the back end's runner does: arguments one
// by one, standard input /dev/null, both output streams captured separately.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelk::sim::test {

/// Environment changes for the child: a value sets the variable, none removes it. The
/// simulator's own variables (PELK_SIM_*, PELK_PROGRAMMER_WINUSB_SESSION_OWNER) are removed
/// unless given here, so that the caller's environment cannot leak into a test.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Finished {
  std::string out;
  std::string err;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
};

class SimChild {
 public:
  SimChild(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env);
  SimChild(const SimChild&) = delete;
  SimChild& operator=(const SimChild&) = delete;
  ~SimChild();

  /// Reads both streams until standard error holds `marker` (true) or both streams end (false).
  bool read_until_stderr(const std::string& marker);
  void kill(int signal);
  /// Reads to the end of both streams and reaps the child.
  Finished finish();

 private:
  bool pump_once();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  Finished result_;
};

/// Runs to the end.
Finished run_child(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env = {});

}  // namespace pelk::sim::test
