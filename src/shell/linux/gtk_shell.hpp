#pragma once
// The desktop shell on GTK 4 and WebKitGTK 6.0: the windows "main" and "help-manual", the
// "pelk" URI scheme serving the embedded front end, the page bridge (window.__PELK_SHELL__),
// broadcast events, window operations, file dialogs and file drops.
//
// The application lives as long as its main window: closing it closes the manual window too.
// While a device operation runs the main window does not close at once: the page asks the
// user, who cancels the operation or waits for its end, and the window closes after it, once
// the page has said that what it writes at the end of its run (counter, task) is written, or
// after a bounded wait for a page that does not answer.
//
// Threads: everything here runs on the GTK main thread, except `emit_to_pages` and the channel
// and reply deliveries, which may be called from any thread and post to the main loop.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "common/json_value.hpp"
#include "core/router.hpp"
#include "shell/application_context.hpp"
#include "shell/linux/gobject_ptr.hpp"

namespace pelk {

inline constexpr const char* kAppScheme = "pelk";
inline constexpr const char* kAppOrigin = "pelk://app";

struct ShellOptions {
  bool automation = false;  // started by WebKitWebDriver with --automation
};

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK (toplevel)
  WebKitWebView* view = nullptr;
  // The last primary press on the page, for starting a window move from a drag region.
  GdkDevice* press_device = nullptr;
  double press_x = 0;
  double press_y = 0;
  guint32 press_time = 0;
};

class GtkShell {
 public:
  GtkShell(const ApplicationContext& context, Router& router, ShellOptions options);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  /// Creates the main window; the error is the shell's description.
  Status create_main_window();
  /// Runs the event loop until the last window closes.
  void run();

  /// Delivers a broadcast event to every page (any thread).
  void emit_to_pages(const std::string& event, const Json& payload);

  /// Evaluates a script in the window's page (main thread); dropped when the window is gone.
  void evaluate_in(const std::string& label, const std::string& script);

  ShellWindow* find_window(const std::string& label);
  const ApplicationContext& context() const { return context_; }
  Router& router() { return router_; }
  bool automation() const { return options_.automation; }

  // Page bridge entry points (main thread).
  void on_page_message(ShellWindow& window, const std::string& text);
  /// The main window is asked to close. While a device operation runs it stays: the page is
  /// told ("close-requested", whether the operation can be cancelled now) and the user decides.
  /// Answers true to keep the window.
  bool keep_main_window_open();
  /// Closes every window, which ends the application, as soon as no device operation runs and
  /// the main page has answered "close-settle-requested" (or has not within a few seconds); asks
  /// the running one to cancel first when `cancel`.
  void close_when_idle(bool cancel);
  /// The page in window `label` says the end of its last run is written; a close waiting for
  /// the main page goes on. Ignored from other windows and when no close waits.
  void on_page_settled(const std::string& label);

  // A minimum size of 0 leaves the window's own; the main window always has the context's.
  ShellWindow* open_window(const std::string& label, const std::string& url, const std::string& title, int width,
                           int height, bool decorated, int min_width = 0, int min_height = 0);

 private:
  void run_shell_operation(ShellWindow& window, std::int64_t call_id, const std::string& operation, const Json& args);
  void resolve(const std::string& label, std::int64_t call_id, bool ok, const std::string& json_value);
  void on_window_destroyed(const std::string& label);
  // Checks the device operation until it ends; then tells the main page, and a pending close
  // waits for the page's word.
  void watch_operation();
  void await_page_settled();
  void close_main_window_now();
  void emit_to_main_page(const std::string& event, const Json& payload);

  friend struct ShellCallbacks;

  const ApplicationContext& context_;
  Router& router_;
  ShellOptions options_;
  bool pages_drawn_directly_;  // on a software OpenGL renderer: no accelerated compositing
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitNetworkSession> network_session_;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  GMainLoop* loop_ = nullptr;
  bool closing_ = false;        // the main window may close now
  bool close_pending_ = false;  // the user chose to close once no device operation runs
  guint operation_watch_timer_ = 0;  // checks whether the device operation has ended
  guint page_settle_timer_ = 0;      // bounds the wait for the page's word before closing
  guint heap_release_timer_ = 0;  // hands freed heap memory back to the system
  std::vector<guint> terminate_sources_;  // SIGTERM, SIGINT and SIGHUP end the application
};

}  // namespace pelk
