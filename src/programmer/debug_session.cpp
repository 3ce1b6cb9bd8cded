#include "programmer/debug_session.hpp"

#include "common/text.hpp"
#include "programmer/tool_output.hpp"
#include "programmer/tool_process.hpp"
#include "programmer/tool_runner.hpp"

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
  if (!on_event || text::is_blank(trimmed)) return;
  Json event;
  event["stream"] = std::string(stream);
  event["line"] = std::string(trimmed);
  event["elapsedMs"] = elapsed_ms_since(start);
  try {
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

Result<AvrdudeDebugResult> run_debug_program(const std::filesystem::path& program, const AvrdudeDebugPreview& preview,
                                             const std::atomic<bool>& cancel, const ChannelPtr& on_event) {
  const MonotonicTime start = Clock::now();
  auto line = [&](std::string_view stream, std::string_view text) { send_avrdude_debug_line(on_event, start, stream, text); };
  line("process", "正在启动 AVRDUDE");

  auto queue = OutputQueue::create();
  if (!queue) return fail("无法启动 AVRDUDE：" + queue.error());
  auto child = ToolProcess::spawn(ToolLaunch{program, preview.args, tool_child_environment()});
  if (!child) return fail("无法启动 AVRDUDE：" + child.error());
  ToolProcess& process = **child;
  line("process", "AVRDUDE 进程已启动，PID " + std::to_string(process.id()));

  OutputReaders readers;
  if (auto started = readers.start(process, *queue); !started) {
    (void)process.kill();
    (void)process.wait();
    return std::move(started).take_error();
  }

  std::optional<std::int32_t> exit_code;
  bool cancelled = false;
  for (;;) {
    for (const auto& message : (*queue)->pop_all()) line(message.stream, message.text);
    if (cancel.load()) {
      line("process", "正在停止 AVRDUDE");
      (void)process.kill();
      if (auto ended = process.wait()) exit_code = ended->exit_code;
      cancelled = true;
      break;
    }
    auto state = process.try_wait();
    if (!state) {
      readers.detach();
      return fail("等待 AVRDUDE 失败：" + state.error());
    }
    if (*state) {
      exit_code = (*state)->exit_code;
      break;
    }
    process.wait_for_exit_or((*queue)->wake(), kDebugPollPeriod);
  }

  readers.join();
  for (const auto& message : (*queue)->pop_all()) line(message.stream, message.text);
  line("process", cancelled ? std::string("AVRDUDE 已停止")
                            : "AVRDUDE 已退出，退出码 " + std::to_string(exit_code.value_or(-1)));
  return AvrdudeDebugResult{preview.command_line, exit_code, elapsed_ms_since(start), cancelled};
}

}  // namespace pelk
