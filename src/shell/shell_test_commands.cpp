/*
 * Command handlers that a test drives through the router to exercise channels, broadcasts and GTK
 * input. The first two do their work on the thread that runs the command. The drop and dialog
 * handlers instead post a lambda to the main thread, where GTK objects must be used, and block on
 * a future until it has set the answer. That wait needs a running main loop, so these handlers
 * must not occupy the main thread themselves.
 */
#include "shell/shell_test_commands.hpp"

#include <future>

#include "core/events.hpp"
#include "shell/linux/gtk_shell.hpp"
#include "shell/linux/main_loop.hpp"
#include "shell/linux/shell_operations.hpp"

namespace pelk {
namespace {

Result<Json> channel_burst(CommandCall& call) {
  auto count = call.u32_arg("count");
  if (!count) return std::move(count).take_error();
  auto channel = call.channel_arg("onEvent");
  if (!channel) return std::move(channel).take_error();
  // Numbering starts at 0: a count of 3 sends n = 0, 1, 2, and a count of 0 sends nothing yet
  // still answers 0.
  for (std::uint32_t i = 0; i < *count; ++i) (*channel)->send(Json{{"n", i}}.dump());
  return Json(*count);
}

Result<Json> broadcast(CommandCall& call) {
  auto line = call.string_arg("line");
  if (!line) return std::move(line).take_error();
  log_avrdude_output("test", "stdout", *line);
  return Json(nullptr);
}

// Emits the drop target's "drop" signal on the main thread, as GTK does for a real drop.
Result<Json> simulate_drop(GtkShell& shell, CommandCall& call) {
  auto paths = call.json_list_arg("paths");
  if (!paths) return std::move(paths).take_error();
  auto x = call.number_arg("x");
  if (!x) return std::move(x).take_error();
  auto y = call.number_arg("y");
  if (!y) return std::move(y).take_error();
  std::promise<bool> handled;
  // The promise is captured by reference, which holds because this frame waits in get() until the
  // lambda has set it; every path through the lambda must therefore set a value, or the command
  // never returns.
  post_to_main([&shell, &handled, paths = *paths, x = *x, y = *y] {
    ShellWindow* main = shell.find_window("main");
    GtkDropTarget* target = main != nullptr ? GTK_DROP_TARGET(g_object_get_data(G_OBJECT(main->window), "pelk-drop-target")) : nullptr;
    if (target == nullptr) return handled.set_value(false);
    GSList* files = nullptr;
    for (const auto& path : paths) {
      // Entries that are not strings are skipped, so ["/a", 5, "/b"] drops two files, in that
      // order.
      if (path.is_string()) files = g_slist_append(files, g_file_new_for_path(path.get<std::string>().c_str()));
    }
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    // The value takes over the list and its file references, so the unset below releases both and
    // nothing else may free them.
    g_value_take_boxed(&value, files);
    gboolean accepted = FALSE;
    // The emission is synchronous: accepted holds the handler's answer as soon as this call
    // returns.
    g_signal_emit_by_name(target, "drop", &value, static_cast<double>(x), static_cast<double>(y), &accepted);
    g_value_unset(&value);
    handled.set_value(accepted != FALSE);
  });
  return Json(handled.get_future().get());
}

// Cancels the open file dialog on the main thread and answers what it offered.
Result<Json> cancel_file_dialog() {
  std::promise<Json> answer;
  post_to_main([&answer] { answer.set_value(cancel_open_file_dialog()); });
  return answer.get_future().get();
}

}  // namespace

Status register_shell_test_commands(Router& router, GtkShell& shell) {
  PELK_TRY_STATUS(router.add("__test_channel_burst", CommandMode::Async, channel_burst));
  PELK_TRY_STATUS(router.add("__test_broadcast", CommandMode::Async, broadcast));
  PELK_TRY_STATUS(router.add("__test_cancel_file_dialog", CommandMode::Async,
                             [](CommandCall&) { return cancel_file_dialog(); }));
  PELK_TRY_STATUS(router.add("__test_simulate_drop", CommandMode::Async,
                             [&shell](CommandCall& call) { return simulate_drop(shell, call); }));
  return ok_status();
}

}  // namespace pelk
