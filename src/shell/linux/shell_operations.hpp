#pragma once
// The shell operations a page may ask for (window control, windows, dialogs, events) and the
// window's file drop events. Main thread only.

#include <functional>
#include <string>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

class GtkShell;
struct ShellWindow;

using ShellDone = std::function<void(Result<Json>)>;

/// Carries out one granted operation; `done` is called once, possibly later (dialogs).
void perform_shell_operation(GtkShell& shell, ShellWindow& window, const std::string& operation, const Json& args,
                             ShellDone done);

/// Reports files dragged over the window to its page as "drag-enter", "drag-over",
/// "drag-drop" (full paths) and "drag-leave", positions in physical pixels.
void attach_file_drop(GtkShell& shell, ShellWindow& window);

/// Test support: answers the open file dialog as Cancel, with its title, filters (each filter's
/// name and its rules as GTK prints them) and the folder it shows; null when no file dialog is open.
Json cancel_open_file_dialog();

/// The page event of a drop step (pure; used by the drop target and its tests).
Json drop_event_payload(const std::vector<std::string>& paths, double x, double y, int scale, bool with_paths);

}  // namespace pelk
