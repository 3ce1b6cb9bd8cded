#pragma once
// A child process of the programming tool with its two output pipes: the platform interface
// under the tool runner and the debug console (implemented in linux/posix_spawn_process.cpp).
//
// The child's standard input is the null device, its standard output and standard error are
// pipes, and it leads its own process group so that a stop ends everything it started.
//
// Threads: a ToolPipe is read by one reader thread; the ToolProcess and the WakeSignal's
// waiting side belong to the thread that runs the tool. `WakeSignal::notify` may be called
// from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace pelk {

/// What to start: the program, its arguments one by one (without the program name), and
/// environment variables to set for the child on top of the inherited environment.
struct ToolLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> environment;
};

/// How the child ended. `exit_code` is the status the child exited with. A child ended by
/// `ToolProcess::kill` reports 1, the code a stop gives; one ended by any other signal reports
/// 256 + the signal number, above every code a process can exit with, so that it reads as an
/// abnormal termination.
struct ToolExit {
  std::int32_t exit_code = 0;
  std::optional<int> signal;  // the signal that ended the child, if one did
};

/// The reading end of one output pipe.
class ToolPipe {
 public:
  virtual ~ToolPipe() = default;
  /// Blocks until bytes arrive; the count read, 0 at the end of the stream, -1 on an error.
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
};

/// Wakes a thread that waits in `ToolProcess::wait_for_exit_or`.
class WakeSignal {
 public:
  static Result<std::unique_ptr<WakeSignal>> create();
  virtual ~WakeSignal() = default;
  virtual void notify() = 0;
  /// Clears a pending notification.
  virtual void clear() = 0;
  /// A handle the platform layer waits on.
  virtual int native_handle() const = 0;
};

class ToolProcess {
 public:
  /// Starts the child. The error is the system's text, "No such file or directory (os error 2)".
  static Result<std::unique_ptr<ToolProcess>> spawn(const ToolLaunch& launch);

  virtual ~ToolProcess() = default;
  virtual std::uint32_t id() const = 0;
  /// The pipes, each handed out once (null afterwards, or when the child has none).
  virtual std::unique_ptr<ToolPipe> take_stdout() = 0;
  virtual std::unique_ptr<ToolPipe> take_stderr() = 0;
  /// Ends the child and its process group at once (the child then reports exit code 1); a
  /// failure is reported, not retried.
  virtual Status kill() = 0;
  /// Without blocking: how the child ended, or none while it runs. Errors are system texts.
  virtual Result<std::optional<ToolExit>> try_wait() = 0;
  /// Blocks until the child has ended.
  virtual Result<ToolExit> wait() = 0;
  /// Blocks until the child ends, `wake` is notified, or `timeout` passes, whichever is first.
  virtual void wait_for_exit_or(WakeSignal& wake, std::chrono::milliseconds timeout) = 0;
};

/// Ends every tool child of this process that has not yet been waited for, with its process
/// group: the last step before the application exits, so that no tool outlives it; a child
/// started after it is ended at once. The
/// children's owners still wait for them (they then report a death by signal).
void stop_every_tool_process();

}  // namespace pelk
