#pragma once
// Requests from outside to end the process: SIGTERM (the session ending, `kill`), SIGINT (a
// terminal's Ctrl+C) and SIGHUP (its terminal closing). Both hosts end on them as a window
// close would: the running work is stopped, every tool child ended and waited for, then the
// process exits (app/shutdown.hpp). The desktop shell watches them through its main loop; a
// host without one uses the watch below (implemented in linux/).
//
// Threads: the callback runs on the watch's own thread, once, for the first request; later
// requests change nothing. Destroying the watch stops that thread and restores the signals'
// earlier handling.

#include <functional>
#include <memory>
#include <vector>

#include "common/result.hpp"

namespace pelk {

/// The signal numbers that ask the process to end.
std::vector<int> termination_signals();

class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};

/// Starts watching; `on_request` gets the signal number. The error is the system's text.
Result<std::unique_ptr<TerminationWatch>> watch_termination_requests(std::function<void(int)> on_request);

}  // namespace pelk
