/*
 * Carries the tool's output from its pipes to the thread that runs the tool, decoding it on the
 * way. Two reader threads feed one queue, which the consumer empties and whose wake signal it
 * clears in one locked step. Each reader holds a shared pointer to the queue, so the queue
 * outlives its owner even after a detach. Output already held as whole byte strings is instead
 * decoded, split into lines and logged.
 */
#include "programmer/tool_output.hpp"

#include <system_error>

#include "core/events.hpp"
#include "programmer/output_decoding.hpp"

namespace pelk {

Result<std::shared_ptr<OutputQueue>> OutputQueue::create() {
  auto wake = WakeSignal::create();
  if (!wake) return std::move(wake).take_error();
  return std::make_shared<OutputQueue>(std::move(wake).value());
}

void OutputQueue::push(OutputMessage message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  // Notified after the message is stored, so a woken consumer finds it, and outside the lock, so
  // it need not wait for this thread to let go.
  wake_->notify();
}

std::vector<OutputMessage> OutputQueue::pop_all() {
  std::lock_guard lock(mutex_);
  // Cleared under the lock: a push after this point notifies again.
  wake_->clear();
  std::vector<OutputMessage> taken(std::make_move_iterator(messages_.begin()),
                                   std::make_move_iterator(messages_.end()));
  messages_.clear();
  return taken;
}

void read_output_pipe(std::string stream, std::unique_ptr<ToolPipe> pipe, std::shared_ptr<OutputQueue> queue) {
  constexpr std::size_t kBufferSize = 8192;
  std::string line;
  char buffer[kBufferSize];
  for (;;) {
    const std::ptrdiff_t count = pipe->read(buffer, sizeof buffer);
    if (count <= 0) break;  // end of stream, or a read error, which ends the reading
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      line.push_back(buffer[i]);
      if (buffer[i] != '\r' && buffer[i] != '\n') continue;
      // Decoding waits for the closing CR or LF, so a character whose bytes straddle two reads is
      // decoded in one piece.
      queue->push(OutputMessage{stream, decode_tool_output(line)});
      line.clear();
    }
  }
  if (!line.empty()) queue->push(OutputMessage{stream, decode_tool_output(line)});
  pipe.reset();
}

namespace {

Status start_reader(std::vector<std::thread>& threads, std::string stream, std::unique_ptr<ToolPipe> pipe,
                    const std::shared_ptr<OutputQueue>& queue, const char* missing) {
  if (!pipe) return fail(missing);
  try {
    threads.emplace_back(read_output_pipe, std::move(stream), std::move(pipe), queue);
  } catch (const std::system_error&) {
    return fail(missing);
  }
  return ok_status();
}

}  // namespace

// If the second reader fails to start, the first is already running and stays in `threads_` until
// a join, a detach or the destructor.
Status OutputReaders::start(ToolProcess& process, const std::shared_ptr<OutputQueue>& queue) {
  PELK_TRY_STATUS(start_reader(threads_, "stdout", process.take_stdout(), queue, "无法读取 AVRDUDE 输出"));
  PELK_TRY_STATUS(start_reader(threads_, "stderr", process.take_stderr(), queue, "无法读取 AVRDUDE 错误输出"));
  return ok_status();
}

void OutputReaders::join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void OutputReaders::detach() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.detach();
  }
  threads_.clear();
}

// The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b"; a
// final "a\r" without LF keeps its CR.
std::vector<std::string_view> split_tool_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void collect_tool_output(std::string_view operation, std::string_view stdout_bytes, std::string_view stderr_bytes) {
  const std::string out = decode_tool_output(stdout_bytes);
  for (std::string_view line : split_tool_lines(out)) log_avrdude_output(operation, "stdout", line);
  const std::string err = decode_tool_output(stderr_bytes);
  for (std::string_view line : split_tool_lines(err)) log_avrdude_output(operation, "stderr", line);
}

}  // namespace pelk
