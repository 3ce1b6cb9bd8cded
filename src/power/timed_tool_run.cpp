#include "power/timed_tool_run.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "core/device_operation.hpp"
#include "core/events.hpp"
#include "programmer/command_line_display.hpp"
#include "programmer/port_claim.hpp"
#include "programmer/tool_output.hpp"
#include "programmer/tool_process.hpp"
#include "programmer/tool_runner.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

using SteadyClock = std::chrono::steady_clock;

/// One reader thread and whether it has finished.
struct Reader {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

Result<Reader> start_reader(std::string stream, std::unique_ptr<ToolPipe> pipe, const std::shared_ptr<OutputQueue>& queue) {
  if (!pipe) return fail("无法读取 AVRDUDE 输出");
  Reader reader;
  auto done = reader.done;
  try {
    reader.thread = std::thread([stream = std::move(stream), pipe = std::move(pipe), queue, done]() mutable {
      read_output_pipe(std::move(stream), std::move(pipe), queue);
      done->store(true);
    });
  } catch (const std::system_error& e) {
    return fail(std::string(kBackgroundOperationFailed) + e.what());
  }
  return reader;
}

/// Joins each reader that ends before one common deadline; the others are left to end alone.
void finish_readers(std::vector<Reader>& readers, std::chrono::milliseconds grace) {
  const auto deadline = SteadyClock::now() + grace;
  for (auto& reader : readers) {
    while (!reader.done->load() && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reader.done->load()) {
      reader.thread.join();
    } else {
      reader.thread.detach();
    }
  }
}

/// Takes every line waiting now: logs it and keeps it in arrival order and by stream.
void take_output(OutputQueue& queue, const std::string& operation, TimedToolOutput& output) {
  for (auto& message : queue.pop_all()) {
    log_avrdude_output(operation, message.stream, message.text);
    output.arrival_order += message.text;
    (message.stream == "stdout" ? output.stdout_text : output.stderr_text) += message.text;
  }
}

/// Takes output until the child exits. After each drained batch the cancel flag and the time
/// limit are checked, so continuous output cannot keep the run going past either.
Result<ToolExit> wait_for_child(ToolProcess& process, OutputQueue& queue, TimedToolOutput& output,
                                const TimedToolRunTexts& texts, const std::atomic<bool>* cancel,
                                const TimedToolRunOptions& options) {
  const auto started = SteadyClock::now();
  for (;;) {
    take_output(queue, texts.operation, output);
    if (cancel != nullptr && cancel->load()) return fail(texts.cancelled);
    if (SteadyClock::now() - started > options.time_limit) return fail(texts.timed_out);
    auto exited = process.try_wait();
    if (!exited) return fail(texts.wait_failed_prefix + exited.error());
    if (*exited) return **exited;
    process.wait_for_exit_or(queue.wake(), options.poll);
  }
}

}  // namespace

Result<TimedToolOutput> run_timed_tool(const std::vector<std::string>& args, const TimedToolRunTexts& texts,
                                       const std::atomic<bool>* cancel, const TimedToolRunOptions& options,
                                       const std::filesystem::path& program) {
  // A serial programmer that another instance holds is not driven from here.
  auto port = claim_port_for_tool(args);
  if (!port) return std::move(port).take_error();
  emit_avrdude_command(texts.operation, args);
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
  if (started) started = add_reader("stderr", process.take_stderr());
  if (!started) {
    (void)process.kill();
    (void)process.wait();
    finish_readers(readers, options.reader_grace);
    return std::move(started).take_error();
  }

  TimedToolOutput output;
  auto exit = wait_for_child(process, **queue, output, texts, cancel, options);
  if (!exit) {
    // Stopped by cancel, time limit or a failed wait: end the child and reap it; a failure of
    // either step changes nothing about the answer.
    (void)process.kill();
    (void)process.wait();
  }
  finish_readers(readers, options.reader_grace);
  take_output(**queue, texts.operation, output);
  if (!exit) return std::move(exit).take_error();
  output.exit_code = exit->exit_code;
  return output;
}

}  // namespace pelk
