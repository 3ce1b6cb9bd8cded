/*
 * Turns progress and tool output into JSON and hands it to listeners without letting a delivery
 * failure reach the operation. Progress goes to the one channel of the calling command; command
 * lines and output lines go to the whole application through emit_broadcast.
 */
#include "core/events.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "core/app_handle.hpp"

namespace pelk {

std::string to_json_text(const OperationProgressEvent& event) {
  Json json;
  json["operation"] = event.operation;
  json["stage"] = event.stage;
  // Without a region the key is still written, with the value null.
  json["region"] = event.region ? Json(*event.region) : nullptr;
  json["progress"] = event.progress;
  json["elapsedMs"] = event.elapsed_ms;
  json["message"] = event.message;
  json["cancellable"] = event.cancellable;
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw,
  // and the record would be lost.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::uint64_t elapsed_ms_since(MonotonicTime started) {
  return whole_milliseconds(std::chrono::steady_clock::now() - started);
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  // Cast to unsigned, a negative count would become a huge number. Otherwise the cast truncates:
  // 1,999,999 ns gives 1.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void emit_operation_progress(const ChannelPtr& sink, MonotonicTime started,
                             std::string_view operation, std::string_view stage,
                             std::optional<std::string_view> region, std::uint8_t progress,
                             std::string_view message, bool cancellable) {
  if (!sink) return;
  OperationProgressEvent event{std::string(operation),
                               std::string(stage),
                               region ? std::optional<std::string>(std::string(*region)) : std::nullopt,
                               progress,
                               elapsed_ms_since(started),
                               std::string(message),
                               cancellable};
  try {
    // The conversion to text sits inside the try as well, so its exceptions are dropped like those
    // of send.
    sink->send(to_json_text(event));
  } catch (...) {
    // A progress record that cannot be sent is dropped; the operation goes on.
  }
}

void emit_power_check_progress(const ChannelPtr& sink, MonotonicTime started,
                               std::string_view operation, std::string_view message) {
  emit_operation_progress(sink, started, operation, "power-check", std::nullopt, 1, message, false);
}

void emit_avrdude_command_line(std::string_view operation, std::string_view command_line) {
  // Saves building a payload nobody would get; emit_broadcast tests the handle again for itself.
  if (!app_handle()) return;
  Json payload;
  payload["operation"] = std::string(operation);
  payload["commandLine"] = std::string(command_line);
  emit_broadcast("avrdude-command", payload);
}

void log_avrdude_output(std::string_view operation, std::string_view stream, std::string_view line) {
  // Only CR and LF go, so indentation inside the tool's line survives; "\r\n" alone becomes empty
  // and is dropped below.
  const std::string_view trimmed = text::trim_line_ends(line);
  if (text::is_blank(trimmed)) return;  // blank: only Unicode white space
  if (!app_handle()) return;
  Json payload;
  payload["operation"] = std::string(operation);
  payload["stream"] = std::string(stream);
  payload["line"] = std::string(trimmed);
  emit_broadcast("avrdude-output", payload);
}

}  // namespace pelk
