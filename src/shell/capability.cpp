/*
 * Decides from fixed tables whether a window's page may run a shell operation. The area table is
 * flattened once into "area:operation" strings; looking an operation up there yields no grant, one
 * or two, and the check passes as soon as one of them covers both the window label and the kind of
 * content. The lists are function-local statics, built on first use and not changed afterwards, so
 * the references handed out stay valid while the program runs.
 */
#include "shell/capability.hpp"

#include <algorithm>
#include <array>

namespace pelk {
namespace {

struct Area {
  // Name and operations are views of the string literals in the table below, so nothing here owns
  // text.
  std::string_view name;
  std::vector<std::string_view> operations;
};

const std::vector<Area>& areas() {
  static const std::vector<Area> table = {
      {"app",
       {"name", "version", "shell-version", "identifier", "bundle-type", "supports-multiple-windows",
        "register-listener", "remove-listener"}},
      {"event", {"listen", "unlisten", "emit", "emit-to"}},
      {"image", {"new", "from-bytes", "from-path", "rgba", "size"}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "remove-at", "items", "get", "popup", "create-default",
        "set-as-app-menu", "set-as-window-menu", "set-as-windows-menu-for-nsapp", "set-as-help-menu-for-nsapp",
        "text", "set-text", "is-enabled", "set-enabled", "is-checked", "set-checked", "set-accelerator",
        "set-icon"}},
      {"path", {"resolve-directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is-absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get-by-id", "remove-by-id", "set-icon", "set-menu", "set-tooltip", "set-title", "set-visible",
        "set-temp-dir-path", "set-icon-as-template", "set-icon-with-as-template", "set-show-menu-on-left-click"}},
      {"webview",
       {"get-all-webviews", "webview-position", "webview-size", "internal-toggle-devtools", "create-webview-window"}},
      {"window",
       {"get-all-windows", "scale-factor", "inner-position", "outer-position", "inner-size", "outer-size",
        "is-fullscreen", "is-minimized", "is-maximized", "is-focused", "is-decorated", "is-resizable",
        "is-maximizable", "is-minimizable", "is-closable", "is-visible", "is-enabled", "is-always-on-top", "title",
        "current-monitor", "primary-monitor", "monitor-from-point", "available-monitors", "cursor-position", "theme",
        "activity-name", "scene-identifier", "minimize", "toggle-maximize", "close", "start-dragging",
        "internal-toggle-maximize", "set-focus", "set-size"}},
      {"dialog", {"message", "open", "save"}},
      {"updater", {"check", "download", "install", "download-and-install"}},
  };
  return table;
}

// Named by the capability a second time, so they carry two equal grants.
constexpr std::array<std::string_view, 4> kNamedTwice = {"window:current-monitor", "window:is-maximized",
                                                         "window:outer-position", "window:outer-size"};

}  // namespace

const std::vector<std::string>& capability_windows() {
  static const std::vector<std::string> labels = {"help-manual", "main"};
  return labels;
}

const std::vector<std::string>& granted_shell_operations() {
  static const std::vector<std::string> operations = [] {
    std::vector<std::string> all;
    for (const auto& area : areas()) {
      // The area prefix keeps equal names apart: "close" appears as both "resources:close" and
      // "window:close".
      for (auto operation : area.operations) all.push_back(std::string(area.name) + ":" + std::string(operation));
    }
    return all;
  }();
  return operations;
}

std::vector<ShellGrant> grants_for(std::string_view operation) {
  const auto& all = granted_shell_operations();
  // Only the full, case-sensitive name matches: "window:title" is found, "title" alone is not.
  if (std::find(all.begin(), all.end(), operation) == all.end()) return {};
  const ShellGrant grant{capability_windows(), true};
  // For example, "window:outer-size" gives two equal grants and "window:inner-size" gives one.
  const bool twice = std::find(kNamedTwice.begin(), kNamedTwice.end(), operation) != kNamedTwice.end();
  return twice ? std::vector<ShellGrant>{grant, grant} : std::vector<ShellGrant>{grant};
}

Status check_shell_operation(std::string_view operation, std::string_view window_label, bool local_content) {
  // An operation that is not granted has no grants, so the loop is skipped and it ends in the same
  // error as a window that is not covered.
  for (const auto& grant : grants_for(operation)) {
    const bool covers = std::find(grant.windows.begin(), grant.windows.end(), window_label) != grant.windows.end();
    // Every grant built above is for local content only, so a page that is not local is refused
    // whatever its window.
    if (covers && (local_content || !grant.local_content_only)) return ok_status();
  }
  return fail(std::string(operation) + " not allowed on window \"" + std::string(window_label) + "\"");
}

}  // namespace pelk
