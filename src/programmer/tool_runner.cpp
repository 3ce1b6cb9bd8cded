/*
 * Runs the tool once and turns the way it ended into either its output or a classified error. Both
 * `run_avrdude` overloads lead to `run_tool_program`, which wires a `RunLoop` into the hooks of
 * `run_watched_tool`: output chunks and ticks pass through the loop to the log, the collected text
 * and the progress channel. After the watch returns, endings other than a normal exit map straight
 * to an error, while an exit is judged by its code together with the collected output.
 */
#include "programmer/tool_runner.hpp"

#include "programmer/command_line_display.hpp"
#include "programmer/session.hpp"
#include "programmer/tool_build.hpp"
#include "programmer/tool_errors.hpp"
#include "programmer/tool_output.hpp"
#include "programmer/tool_process.hpp"
#include "programmer/tool_runner_progress.hpp"
#include "programmer/tool_runtime.hpp"
#include "programmer/watched_tool_run.hpp"

namespace pelk {
namespace {

using Clock = std::chrono::steady_clock;

AvrdudeRunError interrupted(std::string message) {
  return AvrdudeRunError{AvrdudeRunErrorKind::Interrupted, std::move(message)};
}

// One run's state on the worker thread: the progress model, the collected output and the
// places records and lines go to.
class RunLoop {
 public:
  // Keeps references to the spec, the flag and the sink, so all three must outlive the loop;
  // temporaries would dangle.
  RunLoop(const AvrdudeRunSpec& spec, const std::atomic<bool>& cancellable, const ChannelPtr& sink,
          MonotonicTime started)
      : spec_(spec),
        cancellable_(cancellable),
        sink_(sink),
        started_(started),
        model_(spec.region_names, spec.region_weights, spec.expected_duration, spec.start_progress,
               spec.end_progress) {}

  // Reads the cancellable flag anew for each record, so the receiver sees the flag as it stands
  // when the record is sent.
  void send(const ProgressStep& step) const {
    emit_operation_progress(sink_, started_, spec_.operation, spec_.stage, step.region, step.progress,
                            spec_.message, cancellable_.load());
  }
  void log_process(std::string_view line) const { log_avrdude_output(spec_.operation, "process", line); }

  void start() {
    send(model_.start());
    last_tick_ = Clock::now();
  }

  void finish() const { send(model_.finish()); }

  // Logs, collects and follows one chunk; progress only while the tool runs.
  void take(const OutputMessage& message, bool with_progress) {
    log_avrdude_output(spec_.operation, message.stream, message.text);
    output_ += message.text;
    // Chunks that come once the tool is no longer running are still logged and collected, because
    // the failure analysis reads the whole output, but they move no progress.
    if (!with_progress) return;
    if (auto step = model_.on_output(message.text)) send(*step);
  }

  void tick() {
    if (!model_.time_driven()) return;
    const auto now = Clock::now();
    // Ticks may come faster than estimates are wanted. With calls 35 ms apart, those at 35, 70 and
    // 105 ms return here and the one at 140 ms goes on.
    if (now - last_tick_ < kTimeProgressPeriod) return;
    // Measured from the caller's start, not from the spawn, so preparation time counts towards the
    // expected duration.
    if (auto step = model_.on_time(now - started_)) send(*step);
    // The period restarts even when the model had no step to send.
    last_tick_ = now;
  }

  // Leaves `output_` moved-from, so call it last, after the checks that read `output()`.
  std::string take_output() { return std::move(output_); }
  const std::string& output() const { return output_; }

 private:
  const AvrdudeRunSpec& spec_;
  const std::atomic<bool>& cancellable_;
  const ChannelPtr& sink_;
  MonotonicTime started_;
  RunProgressModel model_;
  Clock::time_point last_tick_;
  std::string output_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> tool_child_environment() {
  if (!winusb_session_owner().load()) return {};
  return {{winusb_session_owner_variable, "1"}};
}

namespace {
std::atomic<std::int64_t> stall_limit_ms{kToolStallLimit.count()};
}  // namespace

std::chrono::milliseconds tool_stall_limit() { return std::chrono::milliseconds(stall_limit_ms.load()); }
// A spec copies the limit when it is constructed, so a new value reaches only specs built
// afterwards.
void set_tool_stall_limit(std::chrono::milliseconds limit) { stall_limit_ms.store(limit.count()); }

const char* programmer_gone_message(bool writes) {
  return writes ? kProgrammerGoneDuringRun : kProgrammerGoneDuringRead;
}

std::string tool_stalled_message(std::chrono::milliseconds stall_limit, bool writes) {
  // Whole seconds, rounded down: 60000 ms reads "60" and 1500 ms reads "1".
  const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall_limit).count());
  if (writes) return "烧录器 " + seconds + " 秒无响应，操作已停止，芯片可能只写入了一部分";
  return "烧录器 " + seconds + " 秒无响应，操作已停止，芯片未被写入";
}

AvrdudeRunErrorKind classify_tool_failure(std::int32_t exit_code, std::string_view output) {
  // The unsigned cast catches negative codes too: -1 becomes 4294967295, and a death by signal 9
  // arrives as 256 + 9 = 265. This comes before the phrase checks, so an abnormal end counts as
  // interrupted even if the output also reports a port that would not open.
  if (static_cast<std::uint32_t>(exit_code) > 255) return AvrdudeRunErrorKind::Interrupted;
  if (output.find("unable to open port ") != std::string_view::npos) return AvrdudeRunErrorKind::NotStarted;
  // avrdude 7.x says "avrdude ser_open() OS error: cannot open port …".
  if (output.find("OS error: cannot open port ") != std::string_view::npos) return AvrdudeRunErrorKind::NotStarted;
  // These phrases mean contact broke off during the run, so the effect on the target is uncertain.
  // The search is case-sensitive and needs the output as the tool wrote it, not the normalised
  // form.
  for (std::string_view phrase :
       {"timeout communicating with programmer", "WinUsb_ReadPipe failed", "WinUsb_WritePipe failed"}) {
    if (output.find(phrase) != std::string_view::npos) return AvrdudeRunErrorKind::Interrupted;
  }
  return AvrdudeRunErrorKind::Failed;
}

AvrdudeRunResult run_avrdude(const std::vector<std::string>& args, std::string_view endpoint,
                             const std::atomic<bool>& cancel, const std::atomic<bool>& cancellable,
                             const ChannelPtr& progress_sink, MonotonicTime started, const AvrdudeRunSpec& spec) {
  return run_tool_program(avrdude_runtime_paths().avrdude_exe, args, endpoint, cancel, cancellable, progress_sink,
                          started, spec);
}

AvrdudeRunResult run_tool_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  std::string_view endpoint, const std::atomic<bool>& cancel,
                                  const std::atomic<bool>& cancellable, const ChannelPtr& progress_sink,
                                  MonotonicTime started, const AvrdudeRunSpec& spec) {
  RunLoop run(spec, cancellable, progress_sink, started);
  emit_avrdude_command(spec.message, args);
  run.log_process("准备完成，耗时 " + std::to_string(elapsed_ms_since(started)) + " ms；正在启动 AVRDUDE");

  const auto spawned_at = Clock::now();
  ToolRunHooks hooks;
  // The hooks capture this function's locals by reference; they stay valid because the hooks are
  // used within the `run_watched_tool` call below.
  hooks.spawned = [&](ToolProcess&) {
    run.log_process("AVRDUDE 进程创建耗时 " + std::to_string(elapsed_ms_since(spawned_at)) + " ms");
  };
  hooks.watching = [&] { run.start(); };
  hooks.output = [&](const OutputMessage& message, bool running) { run.take(message, running); };
  hooks.tick = [&] { run.tick(); };
  // Both flags must hold. A cancel made while the run is not cancellable is passed over, yet takes
  // effect at a later check if `cancel` is still set and the run has become cancellable.
  hooks.stop_requested = [&] { return cancel.load() && cancellable.load(); };
  const ToolRunOutcome outcome = run_watched_tool(ToolLaunch{program, args, tool_child_environment()}, endpoint,
                                                  ToolRunWatch{spec.stall_limit, spec.presence, kRunnerPollPeriod}, hooks);
  switch (outcome.end) {
    case ToolRunEnd::NotStarted:
      return AvrdudeRunError{AvrdudeRunErrorKind::NotStarted, outcome.error};
    case ToolRunEnd::Broken:
      return interrupted(outcome.error);
    case ToolRunEnd::Stopped:
      // The bare code rather than a user message, so callers can tell a cancel from other
      // interruptions.
      return interrupted("CANCELLED");
    case ToolRunEnd::ProgrammerGone:
      run.log_process("烧录器已断开，AVRDUDE 已停止");
      return interrupted(programmer_gone_message(spec.writes));
    case ToolRunEnd::Stalled:
      run.log_process("AVRDUDE 长时间无进展，已停止");
      return interrupted(tool_stalled_message(spec.stall_limit, spec.writes));
    case ToolRunEnd::Exited:
      // The one case that leaves the switch; the code below relies on it when it dereferences
      // `outcome.exit`.
      break;
  }

  const std::int32_t exit_code = outcome.exit->exit_code;
  run.log_process("AVRDUDE 退出码 " + std::to_string(exit_code) + "，耗时 " +
                  std::to_string(elapsed_ms_since(spawned_at)) + " ms");
  // A tool that went on without the extended parameters it was given did not do what was asked.
  if (exit_code == 0 && !tool_ignored_extended_parameters(run.output())) {
    run.finish();
    return run.take_output();
  }
  // Also reached with exit code 0 when the extended parameters were ignored; the kind is then
  // `Failed` unless a phrase in the output selects another.
  return AvrdudeRunError{classify_tool_failure(exit_code, run.output()), translate_tool_error(run.output(), endpoint)};
}

AvrdudeRunResult run_avrdude(const std::vector<std::string>& args, std::string_view endpoint,
                             const OperationHandle& operation, const ChannelPtr& progress_sink,
                             MonotonicTime started, const AvrdudeRunSpec& spec) {
  // Both flag pointers are dereferenced here, so the handle must hold them and keep the flags
  // alive until the run returns.
  return run_avrdude(args, endpoint, *operation.cancel, *operation.cancellable, progress_sink, started, spec);
}

}  // namespace pelk
