#pragma once
// The tool's output on its way in: reader threads cut each pipe into chunks that end with
// the CR or LF byte that closed them and put them on one unbounded queue; the thread that
// runs the tool is its only consumer and is woken at once when something arrives.
//
// Threads: `read_output_pipe` runs on its own reader thread; `OutputQueue::push` may be
// called from any thread, `pop_all` and the waiting side from the consumer only.
// `collect_tool_output` runs on the caller's thread after the child has ended.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "programmer/tool_process.hpp"

namespace pelk {

/// One decoded chunk from a reader: its stream label ("stdout" or "stderr") and its text,
/// ending with the CR or LF that closed it (or with none at the end of the stream).
struct OutputMessage {
  std::string stream;
  std::string text;
};

/// An unbounded multi-producer queue of output messages with a wake signal for its consumer.
class OutputQueue {
 public:
  static Result<std::shared_ptr<OutputQueue>> create();
  explicit OutputQueue(std::unique_ptr<WakeSignal> wake) : wake_(std::move(wake)) {}

  void push(OutputMessage message);
  /// Every message waiting now, in arrival order; clears the wake signal.
  std::vector<OutputMessage> pop_all();
  WakeSignal& wake() { return *wake_; }

 private:
  std::mutex mutex_;
  std::deque<OutputMessage> messages_;
  std::unique_ptr<WakeSignal> wake_;
};

/// Body of one reader thread: reads `pipe` to its end (a read error ends it too), sending
/// one message per CR- or LF-terminated chunk (a CR LF pair gives two, the second the LF
/// alone) and the unterminated rest last.
void read_output_pipe(std::string stream, std::unique_ptr<ToolPipe> pipe, std::shared_ptr<OutputQueue> queue);

/// The reader threads of one child. Whatever is still running when the owner goes is joined
/// (the pipes close when the child ends), unless it was detached.
class OutputReaders {
 public:
  OutputReaders() = default;
  ~OutputReaders() { join(); }
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;

  /// Starts the readers of the child's standard output ("stdout") and standard error
  /// ("stderr"), in that order. Fails with "无法读取 AVRDUDE 输出" or "无法读取 AVRDUDE 错误输出"
  /// when a pipe is missing or its thread cannot be started.
  Status start(ToolProcess& process, const std::shared_ptr<OutputQueue>& queue);
  /// Waits for every reader to end (standard output first).
  void join();
  /// Leaves the readers to end by themselves when their pipes close.
  void detach();

 private:
  std::vector<std::thread> threads_;
};

/// The lines of a text split at LF, a CR before each LF dropped, no empty piece after a final LF.
std::vector<std::string_view> split_tool_lines(std::string_view text);

/// Logs every line of a finished child's output under "avrdude-output": all standard-output
/// lines, then all standard-error lines.
void collect_tool_output(std::string_view operation, std::string_view stdout_bytes, std::string_view stderr_bytes);

}  // namespace pelk
