/*
 * Runs the tool once for the debug console and reports it as a stream of JSON line events plus a
 * final result. A request is first turned into a preview; its arguments then drive the process,
 * and the port to watch is read back from those same arguments. Hooks pass output and notices to
 * one sender, which stamps them against a common start time. A failed start, a lost programmer and
 * a stall become errors, while an exit with any code and a requested stop become results.
 */
#include "programmer/debug_session.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "programmer/tool_output.hpp"
#include "programmer/tool_process.hpp"
#include "programmer/tool_runner.hpp"
#include "programmer/watched_tool_run.hpp"

namespace pelk {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Json to_json(const AvrdudeDebugResult& result) {
  Json json;
  json["commandLine"] = result.command_line;
  json["exitCode"] = result.exit_code ? Json(*result.exit_code) : Json(nullptr);
  json["elapsedMs"] = result.elapsed_ms;
  json["cancelled"] = result.cancelled;
  return json;
}

void send_avrdude_debug_line(const ChannelPtr& on_event, MonotonicTime start, std::string_view stream,
                             std::string_view line) {
  const std::string_view trimmed = text::trim_line_ends(line);
  // A null channel is allowed and turns the call into a no-op.
  if (!on_event || text::is_blank(trimmed)) return;
  Json event;
  event["stream"] = std::string(stream);
  event["line"] = std::string(trimmed);
  event["elapsedMs"] = elapsed_ms_since(start);
  try {
    // Tool output need not be valid UTF-8. The replace handler substitutes bad bytes, where the
    // default handler would throw and the line would be lost.
    on_event->send(event.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (...) {
    // A line the front end cannot take any more is dropped.
  }
}

Result<AvrdudeDebugResult> run_avrdude_debug_session(const AvrdudeDebugRequest& request,
                                                     const std::atomic<bool>& cancel, const ChannelPtr& on_event) {
  auto preview = build_avrdude_debug_args(request);
  if (!preview) return std::move(preview).take_error();
  return run_debug_program(avrdude_runtime_paths().avrdude_exe, *preview, cancel, on_event);
}

// Looks for "-T" as well as the flags, because building the preview marks no risk for terminal
// commands.
bool debug_run_writes(const AvrdudeDebugPreview& preview) {
  if (preview.risk.writes || preview.risk.erases) return true;
  return std::find(preview.args.begin(), preview.args.end(), "-T") != preview.args.end();
}

// Takes the first "-P": {"-p", "m328p", "-P", "COM3"} gives "COM3". A "-P" at the very end has no
// value and gives an empty port.
std::string debug_run_port(const std::vector<std::string>& args) {
  const auto flag = std::find(args.begin(), args.end(), "-P");
  if (flag == args.end() || flag + 1 == args.end()) return {};
  return *(flag + 1);
}

Result<AvrdudeDebugResult> run_debug_program(const std::filesystem::path& program, const AvrdudeDebugPreview& preview,
                                             const std::atomic<bool>& cancel, const ChannelPtr& on_event,
                                             const DebugRunWatch& watch) {
  const MonotonicTime start = Clock::now();
  auto line = [&](std::string_view stream, std::string_view text) { send_avrdude_debug_line(on_event, start, stream, text); };
  line("process", "正在启动 AVRDUDE");

  bool stopping = false;
  // The hooks capture locals by reference, so they must not be called after this function returns.
  ToolRunHooks hooks;
  hooks.spawned = [&](ToolProcess& process) { line("process", "AVRDUDE 进程已启动，PID " + std::to_string(process.id())); };
  hooks.output = [&](const OutputMessage& message, bool) { line(message.stream, message.text); };
  hooks.stop_requested = [&] {
    if (!cancel.load()) return false;
    line("process", "正在停止 AVRDUDE");
    // Records that the run was stopped through this hook. The result uses it instead of `cancel`,
    // so a cancel that arrives after the tool has exited by itself does not mark the run as
    // cancelled.
    stopping = true;
    return true;
  };
  const std::chrono::milliseconds stall_limit = watch.stall_limit.value_or(tool_stall_limit());
  const ToolRunOutcome outcome =
      run_watched_tool(ToolLaunch{program, preview.args, tool_child_environment()}, debug_run_port(preview.args),
                       ToolRunWatch{stall_limit, watch.presence, kDebugPollPeriod}, hooks);
  const bool writes = debug_run_writes(preview);
  switch (outcome.end) {
    case ToolRunEnd::NotStarted:
    case ToolRunEnd::Broken:
      return fail(outcome.error);
    case ToolRunEnd::ProgrammerGone:
      line("process", "烧录器已断开，AVRDUDE 已停止");
      return fail(programmer_gone_message(writes));
    case ToolRunEnd::Stalled:
      line("process", "AVRDUDE 长时间无进展，已停止");
      return fail(tool_stalled_message(stall_limit, writes));
    case ToolRunEnd::Stopped:
    case ToolRunEnd::Exited:
      break;
  }
  std::optional<std::int32_t> exit_code;
  if (outcome.exit) exit_code = outcome.exit->exit_code;
  // The -1 appears only in the notice; the result keeps an unknown exit code as none.
  line("process", stopping ? std::string("AVRDUDE 已停止")
                           : "AVRDUDE 已退出，退出码 " + std::to_string(exit_code.value_or(-1)));
  return AvrdudeDebugResult{preview.command_line, exit_code, elapsed_ms_since(start), stopping};
}

}  // namespace pelk
