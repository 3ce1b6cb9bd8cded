/*
 * Runs the tool once for a supply command and returns everything it printed. Two reader threads
 * move stdout and stderr into one queue, while the calling thread drains the queue, logs the lines
 * and watches for exit, cancel and time limit. However the run ends, the order is the same: the
 * child is gone first, then the readers are finished, then the queue is drained a last time.
 */
#include "power/voltage_command.hpp"

#include <memory>
#include <optional>
#include <thread>

#include "core/events.hpp"
#include "programmer/command_line_display.hpp"
#include "programmer/tool_build.hpp"
#include "programmer/tool_errors.hpp"
#include "programmer/tool_output.hpp"
#include "programmer/tool_process.hpp"
#include "programmer/tool_runner.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

using Clock = std::chrono::steady_clock;

/// One reader thread and whether it has finished.
struct Reader {
  // Must be joined or detached before the Reader is destroyed, since destroying a joinable
  // std::thread terminates the program; finish_readers sees to that.
  std::thread thread;
  // Shared with the thread, because a detached reader may set it after this struct is gone.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

Result<Reader> start_reader(std::string stream, std::unique_ptr<ToolPipe> pipe, const std::shared_ptr<OutputQueue>& queue) {
  if (!pipe) return fail("无法读取 AVRDUDE 输出");
  Reader reader;
  auto done = reader.done;
  reader.thread = std::thread([stream = std::move(stream), pipe = std::move(pipe), queue, done]() mutable {
    read_output_pipe(std::move(stream), std::move(pipe), queue);
    // Set as the last step, so a join after seeing true waits only for the thread to return.
    done->store(true);
  });
  return reader;
}

/// Joins each reader that ends before a common deadline; the others are left to end alone.
void finish_readers(std::vector<Reader>& readers, std::chrono::milliseconds grace) {
  // The grace is shared, not given to each reader: with 1000 ms, if the first takes 700 ms, the
  // second has 300 ms left.
  const auto deadline = Clock::now() + grace;
  for (auto& reader : readers) {
    while (!reader.done->load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reader.done->load()) {
      reader.thread.join();
    } else {
      reader.thread.detach();
    }
  }
}

// Both streams go into one string in queue order, so the text reads as the lines arrived.
void take_output(OutputQueue& queue, std::string& collected) {
  for (auto& message : queue.pop_all()) {
    log_avrdude_output(kVoltageCommandOperation, message.stream, message.text);
    collected += message.text;
  }
}

/// Takes output until the child exits; a cancel, the time limit or a failed wait ends it early.
Result<ToolExit> wait_for_child(ToolProcess& process, OutputQueue& queue, std::string& collected,
                                               const std::atomic<bool>* cancel, const VoltageCommandOptions& options) {
  const auto started = Clock::now();
  for (;;) {
    // Draining comes before the checks, so lines already queued are kept even when this pass ends
    // the run.
    take_output(queue, collected);
    if (cancel != nullptr && cancel->load()) return fail("电压采样已取消");
    if (Clock::now() - started > options.time_limit) return fail("电压控制响应超时（15 秒）");
    auto exited = process.try_wait();
    if (!exited) return fail("等待电压控制失败：" + exited.error());
    // The outer value says that the query worked, the inner one that the child has exited; an
    // empty inner value means it is still running.
    if (*exited) return **exited;
    // Sleeps until the child exits, the queue signals or the poll interval passes; the interval
    // bounds how long a cancel goes unseen while the tool is quiet.
    process.wait_for_exit_or(queue.wake(), options.poll);
  }
}

}  // namespace

Result<std::string> run_voltage_command(const std::vector<std::string>& args, std::string_view endpoint,
                                        const std::atomic<bool>* cancel, const VoltageCommandOptions& options,
                                        const std::filesystem::path& program) {
  emit_avrdude_command(kVoltageCommandOperation, args);
  auto queue = OutputQueue::create();
  if (!queue) return std::move(queue).take_error();
  const auto tool = program.empty() ? avrdude_runtime_paths().avrdude_exe : program;
  auto child = ToolProcess::spawn(ToolLaunch{tool, args, tool_child_environment()});
  if (!child) return fail("无法启动 AVRDUDE：" + child.error());
  ToolProcess& process = **child;

  std::vector<Reader> readers;
  const auto add_reader = [&](const char* stream, std::unique_ptr<ToolPipe> pipe) -> Status {
    auto reader = start_reader(stream, std::move(pipe), *queue);
    if (!reader) return std::move(reader).take_error();
    readers.push_back(std::move(*reader));
    return ok_status();
  };
  Status started = add_reader("stdout", process.take_stdout());
  // The second reader is started only if the first one was, so `started` keeps the first error.
  if (started) started = add_reader("stderr", process.take_stderr());
  if (!started) {
    (void)process.kill();
    (void)process.wait();
    // The first reader may already be running when the second fails, so it has to be finished here
    // as well.
    finish_readers(readers, options.reader_grace);
    return std::move(started).take_error();
  }

  std::string collected;
  auto exit = wait_for_child(process, **queue, collected, cancel, options);
  if (!exit) {
    // Stopped by cancel, time limit or a failed wait: end the child and reap it.
    (void)process.kill();
    (void)process.wait();
  }
  finish_readers(readers, options.reader_grace);
  // The child can exit with output still in its pipes; this picks up what the readers queued after
  // the last drain in the loop.
  take_output(**queue, collected);
  // A stopped run answers with its own error, not with the output gathered so far.
  if (!exit) return std::move(exit).take_error();
  // Exit code 0 alone is not success: output recognised as ignoring the extended parameters is
  // turned into an error too.
  if (exit->exit_code == 0 && !tool_ignored_extended_parameters(collected)) return collected;
  return fail(translate_tool_error(collected, endpoint));
}

}  // namespace pelk
