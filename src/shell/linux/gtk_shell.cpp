/*
 * Shows the application's pages in GTK windows with WebKit views and carries messages between them
 * and the back end. A page message is parsed, then goes through the capability check to a shell
 * operation, or to the router as a command; answers, events and channel items return as scripts
 * evaluated in the window found by its label. Results that may come from other threads are posted
 * to the main loop first. Closing the main window during a device operation passes through two
 * timers: one waits for the operation to end, the next for the page to confirm its writes.
 */
#include "shell/linux/gtk_shell.hpp"

#include <cstring>
#include <iostream>

#include <glib-unix.h>

#include "common/bounded_json.hpp"
#include "core/app_paths.hpp"
#include "core/termination_watch.hpp"
#include "shell/asset_table.hpp"
#include "shell/capability.hpp"
#include "shell/linux/gl_renderer.hpp"
#include "shell/linux/heap_release.hpp"
#include "shell/linux/main_loop.hpp"
#include "shell/linux/shell_operations.hpp"
#include "shell/page_bridge_script.hpp"
#include "shell/page_compositing.hpp"

namespace pelk {
namespace {

// Freed heap memory goes back to the system once start-up has settled after the main page
// loaded, then every minute (each time a few milliseconds).
constexpr guint kHeapReleaseAfterLoadSeconds = 3;
constexpr guint kHeapReleaseIntervalSeconds = 60;

// While a close question is open or a close waits, the device operation is checked this often.
constexpr guint kOperationWatchMs = 100;
// How long a close waits, after the device operation has ended, for the page's word that its
// run's end is written (counter, task, history); a page that never answers does not keep the
// application alive.
constexpr guint kPageSettleWaitMs = 5000;

// A JSON string is also a script literal, quotes and escapes included: a"b becomes "a\"b". The
// replace handler substitutes invalid UTF-8, where the default one would throw.
std::string js_string(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

void serve_asset(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* context = static_cast<const ApplicationContext*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = lookup_asset(context->assets, path != nullptr ? path : "/");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  // g_bytes_new copies the data, so the stream does not depend on the asset, which is gone when
  // this function returns.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the stream hold references of their own; these calls give up only the ones
  // taken here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A progress channel of one command call, delivered into the page that made the call.
class PageChannel : public Channel {
 public:
  PageChannel(GtkShell& shell, std::string label, std::uint32_t id) : shell_(shell), label_(std::move(label)), id_(id) {}
  // Tells the page how many items were sent: after three sends with the indexes 0, 1 and 2 the end
  // script carries 3. No lock is needed, since no send may still be running when the channel is
  // destroyed.
  ~PageChannel() override {
    const std::string script = "window.__PELK_SHELL__.__channelEnd(" + std::to_string(id_) + "," +
                               std::to_string(next_index_) + ")";
    // The closure takes the shell pointer and copies of the texts instead of this, because the
    // channel no longer exists when it runs. The shell has to outlive it.
    GtkShell* shell = &shell_;
    post_to_main([shell, label = label_, script] { shell->evaluate_in(label, script); });
  }
  bool send(const std::string& json_text) override {
    // Taking the index and posting the script happen under one lock, so sends from several threads
    // are posted in the order of their indexes.
    std::lock_guard lock(mutex_);
    const std::string script = "window.__PELK_SHELL__.__channel(" + std::to_string(id_) + "," +
                               std::to_string(next_index_++) + "," + json_text + ")";
    GtkShell* shell = &shell_;
    post_to_main([shell, label = label_, script] { shell->evaluate_in(label, script); });
    // True means only that the item was posted; if the window has closed by then, evaluate_in
    // drops it.
    return true;
  }

 private:
  GtkShell& shell_;
  std::string label_;
  std::uint32_t id_;
  std::mutex mutex_;
  std::uint64_t next_index_ = 0;
};

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // The slash is part of the comparison, so an address whose host merely starts with the same
  // characters does not pass.
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// Overlay scroll bars show when a scrolled area appears and fade out a moment later; every frame
// of the fade repaints the view, which without a graphics card keeps several cores busy for
// seconds. The pages are laid out for scroll bars that take their room (as in the other
// browsers on Linux), so they lose nothing with the classic ones.
void use_classic_scrollbars() {
  if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
  }
}

// A compositing mode the user set for the web engine in the environment is kept.
bool pages_drawn_directly() {
  if (g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr || g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr) {
    return false;
  }
  // A display without working OpenGL gives an empty optional, which is passed on as it is, so
  // draw_pages_directly decides that case too.
  const std::optional<std::string> renderer = default_display_gl_renderer();
  return draw_pages_directly(renderer);
}

}  // namespace

// GLib calls plain functions, so the callbacks that need state get it from the user data pointer
// or from the "pelk-shell" data that open_window sets on each window and view.
struct ShellCallbacks {
  static void on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(window->view), "pelk-shell"));
    if (shell == nullptr || !is_own_page(window->view)) return;  // only our own origin may use the bridge
    char* text = jsc_value_to_string(value);
    // The text is copied into a std::string for the call, so the C string can be freed right after
    // it.
    shell->on_page_message(*window, text != nullptr ? text : "");
    g_free(text);
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser context menu in the application's pages
  }

  // Ctrl with the wheel or with +, - and 0 would zoom the page; the main window keeps its size.
  static gboolean on_zoom_scroll(GtkEventControllerScroll* controller, double, double, gpointer) {
    const GdkModifierType mods = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    // TRUE ends the event before the web view sees it; without Ctrl the wheel goes on to scroll
    // the page.
    return (mods & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
  }

  static gboolean on_zoom_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods, gpointer) {
    if ((mods & GDK_CONTROL_MASK) == 0) return FALSE;
    switch (keyval) {
      // The equals key counts as well, because on many layouts it is the plus key without Shift.
      case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_minus: case GDK_KEY_0:
      case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
        return TRUE;
      default:
        return FALSE;
    }
  }

  static void block_zoom(GtkWidget* widget) {
    GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    // The capture phase runs from the window down to its child, so these controllers see an event
    // before the web view can act on it.
    gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
    g_signal_connect(scroll, "scroll", G_CALLBACK(on_zoom_scroll), nullptr);
    // The widget takes ownership of the controller, so there is nothing to unref here.
    gtk_widget_add_controller(widget, scroll);
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_zoom_key), nullptr);
    gtk_widget_add_controller(widget, keys);
  }

  // Keeps the latest press in the window's entry, since the event itself is over when a later page
  // message is handled. The position is relative to the web view, the widget the gesture is
  // attached to.
  static void on_pressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    window->press_device = gtk_gesture_get_device(GTK_GESTURE(gesture));
    window->press_x = x;
    window->press_y = y;
    window->press_time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture));
  }

  static gboolean on_main_close_request(GtkWindow* window, gpointer) {
    auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(window), "pelk-shell"));
    // TRUE stops GTK's default handling of the request, which would destroy the window.
    return shell != nullptr && shell->keep_main_window_open() ? TRUE : FALSE;
  }

  static gboolean on_operation_watch_tick(gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // What counts is whether there is a value, not what it says: an operation that reports it
    // cannot be cancelled still keeps the watch going.
    if (shell->router().states().manager.running_cancellable()) return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE ends this timer, so its id has to be cleared; a stale one would
    // keep watch_operation from starting another and make the destructor remove a source that no
    // longer exists.
    shell->operation_watch_timer_ = 0;
    shell->emit_to_main_page("device-operation-ended", Json::object());
    // Without a pending close, the page only learns that the operation has ended, and the window
    // stays open.
    if (shell->close_pending_) shell->await_page_settled();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_page_settle_timeout(gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    shell->page_settle_timer_ = 0;
    std::cerr << "pelk-programmer: the page did not confirm within " << kPageSettleWaitMs / 1000
              << " s that the end of its last run is written; closing the window without it\n";
    shell->close_main_window_now();
    return G_SOURCE_REMOVE;
  }

  // A request to end the process from outside (the session ending, a terminal's Ctrl+C) closes
  // the application as its window would, without asking: the exit then stops every tool.
  static gboolean on_terminate_signal(gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    shell->closing_ = true;
    (void)shell->router().states().manager.request_cancel();
    if (ShellWindow* main = shell->find_window(shell->context().main_window.label)) {
      // Destroying the window sends no close request, so keep_main_window_open is not consulted.
      // The destroy signal leads to on_window_destroyed, which takes down the other windows and
      // quits the loop.
      gtk_window_destroy(main->window);
    } else {
      g_main_loop_quit(shell->loop_);
    }
    // The source stays installed, so a second signal also arrives here, and the stored id remains
    // valid for the destructor.
    return G_SOURCE_CONTINUE;
  }

  // The main page has loaded: the first release of freed heap memory once start-up has settled.
  static void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(view), "pelk-shell"));
    // The timer id stays nonzero after the first finished load, because the first release replaces
    // it with the id of the repeating timer. A reload therefore starts no second one.
    if (event != WEBKIT_LOAD_FINISHED || shell == nullptr || shell->heap_release_timer_ != 0) return;
    shell->heap_release_timer_ = g_timeout_add_seconds(kHeapReleaseAfterLoadSeconds, on_first_heap_release, shell);
  }

  static gboolean on_first_heap_release(gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    release_freed_heap();
    // With 3 s before the first release and 60 s between releases, the second comes about 63 s
    // after the page loaded.
    shell->heap_release_timer_ = g_timeout_add_seconds(kHeapReleaseIntervalSeconds, on_heap_release_tick, shell);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_heap_release_tick(gpointer) {
    release_freed_heap();
    return G_SOURCE_CONTINUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(window->window), "pelk-shell"));
    // The label is passed by reference from inside the entry. That works because
    // on_window_destroyed takes the entry out of the map but hands it to a posted closure instead
    // of freeing it at once.
    if (shell != nullptr) shell->on_window_destroyed(window->label);
  }

  // Gives the session the main window's existing view instead of creating one. It can be driven
  // because open_window marks the views as controlled by automation when that option is set.
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    ShellWindow* main = shell->find_window("main");
    return main != nullptr ? main->view : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto* shell = static_cast<GtkShell*>(data);
    // The version the build gives the application context (the CMake project version).
    const SemanticVersion& version = shell->context().package.version;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context().product_name.c_str());
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }
};

// GTK has to be initialised before a shell is constructed, since the choice of drawing mode may
// query the default display. The result is kept in a member and applied to each view that
// open_window creates.
GtkShell::GtkShell(const ApplicationContext& context, Router& router, ShellOptions options)
    : context_(context), router_(router), options_(options), pages_drawn_directly_(pages_drawn_directly()) {
  use_classic_scrollbars();
  web_context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new());
  // The pages come from the executable and there is no browsing history to go back through:
  // the smallest caches do.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The handler receives the address of the context, not a copy. The const_cast only satisfies the
  // untyped pointer parameter; serve_asset casts it back to const.
  webkit_web_context_register_uri_scheme(web_context_.get(), kAppScheme, serve_asset,
                                         const_cast<ApplicationContext*>(&context_), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  // Local storage and the rest of the page data persist under the application's identifier.
  const auto data_dir = default_app_data_dir();
  // Without an application data directory, the identifier names a folder under the user's data
  // directory instead. The cache directory below is formed that way in both cases.
  const std::string base = data_dir ? data_dir->string() : std::string(g_get_user_data_dir()) + "/" + context.identifier;
  const std::string webview_dir = base + "/webview";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context.identifier + "/webview";
  network_session_ = GObjectPtr<WebKitNetworkSession>(webkit_network_session_new(webview_dir.c_str(), cache_dir.c_str()));

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(ShellCallbacks::on_automation_started), this);
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  for (const int signal_number : termination_signals()) {
    terminate_sources_.push_back(g_unix_signal_add(signal_number, ShellCallbacks::on_terminate_signal, this));
  }
}

GtkShell::~GtkShell() {
  // These sources hold a plain pointer to the shell, so none may fire once it is gone. Callbacks
  // that end their own timer clear or replace the stored id, so a nonzero id here belongs to a
  // live source.
  for (const guint source : terminate_sources_) g_source_remove(source);
  if (heap_release_timer_ != 0) g_source_remove(heap_release_timer_);
  if (operation_watch_timer_ != 0) g_source_remove(operation_watch_timer_);
  if (page_settle_timer_ != 0) g_source_remove(page_settle_timer_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// True refuses the close. The order of the tests matters: closing_ comes first so that the close
// the shell itself issues at the end passes whatever else is going on.
bool GtkShell::keep_main_window_open() {
  if (closing_) return false;
  // A close that waits for the page's writes goes on by itself.
  if (page_settle_timer_ != 0) return true;
  const auto cancellable = router_.states().manager.running_cancellable();
  // With no operation running the window closes at once, without waiting for the page to settle.
  if (!cancellable) return false;
  // Only the main page answers; the manual window has no say in closing the application.
  emit_to_main_page("close-requested", Json{{"cancellable", *cancellable}});
  // The watch begins with the question, not with its answer, so the page hears of it when the
  // operation ends while the user is still deciding.
  watch_operation();
  return true;
}

// With cancel the operation is asked to stop, otherwise it runs to its end. Either way the close
// goes through the watch timer, so even when nothing is running it starts at the next tick, about
// 100 ms later, and still waits for the page.
void GtkShell::close_when_idle(bool cancel) {
  if (cancel) (void)router_.states().manager.request_cancel();
  close_pending_ = true;
  watch_operation();
}

void GtkShell::on_page_settled(const std::string& label) {
  // Word from another window, or while no wait is in progress, is ignored, so a late or repeated
  // message cannot close the application.
  if (label != context_.main_window.label || page_settle_timer_ == 0) return;
  g_source_remove(page_settle_timer_);
  page_settle_timer_ = 0;
  close_main_window_now();
}

void GtkShell::watch_operation() {
  // At most one of the two timers runs at a time: a repeated close request does not add a second
  // watch, and once the wait for the page has begun the operation is no longer watched.
  if (operation_watch_timer_ != 0 || page_settle_timer_ != 0) return;
  operation_watch_timer_ = g_timeout_add(kOperationWatchMs, ShellCallbacks::on_operation_watch_tick, this);
}

void GtkShell::await_page_settled() {
  if (page_settle_timer_ != 0) return;
  // The timer is set before the page is asked, because on_page_settled ignores an answer as long
  // as this id is zero.
  page_settle_timer_ = g_timeout_add(kPageSettleWaitMs, ShellCallbacks::on_page_settle_timeout, this);
  emit_to_main_page("close-settle-requested", Json::object());
}

void GtkShell::close_main_window_now() {
  // Set before the close, because gtk_window_close raises the close request again and
  // keep_main_window_open lets it pass only on account of this flag or when nothing is running.
  closing_ = true;
  if (ShellWindow* main = find_window(context_.main_window.label)) gtk_window_close(main->window);
}

// Evaluates at once instead of posting, so it must be called on the main thread. The script tests
// for the bridge object first, so a page without it does nothing instead of raising an error.
void GtkShell::emit_to_main_page(const std::string& event, const Json& payload) {
  evaluate_in(context_.main_window.label, "window.__PELK_SHELL__&&window.__PELK_SHELL__.__event(" + js_string(event) +
                                              "," + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
}

ShellWindow* GtkShell::open_window(const std::string& label, const std::string& url, const std::string& title,
                                   int width, int height, bool decorated, int min_width, int min_height) {
  auto entry = std::make_unique<ShellWindow>();
  entry->label = label;
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), decorated);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  if (label == context_.main_window.label) {
    gtk_widget_set_size_request(window, context_.main_window.min_width, context_.main_window.min_height);
  } else if (min_width > 0 || min_height > 0) {
    gtk_widget_set_size_request(window, min_width, min_height);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string bridge = page_bridge_script();
  const std::string placeholder = "__PELK_LABEL__";
  // Only the first occurrence is replaced, and the script must contain it: with npos as the
  // position, replace throws.
  bridge.replace(bridge.find(placeholder), placeholder.size(), label);
  const std::string own_pages = std::string(kAppOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  // Injection at document start puts the bridge in place before the page's own scripts run. The
  // allow list, ended by a null pointer, and the top-frame setting keep it out of other origins
  // and embedded frames.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "pelk", nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "network-session",
                                            network_session_.get(), "user-content-manager", content,
                                            "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the content manager, so the pointer can still be used to
  // connect the signal below.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
  if (pages_drawn_directly_) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  entry->window = GTK_WINDOW(window);
  entry->view = view;
  // Signal handlers keep this plain pointer. Moving the unique_ptr into the map later does not
  // move the entry itself, so the address stays the same.
  ShellWindow* raw = entry.get();
  g_object_set_data(G_OBJECT(view), "pelk-shell", this);
  g_object_set_data(G_OBJECT(window), "pelk-shell", this);
  g_signal_connect(content, "script-message-received::pelk", G_CALLBACK(ShellCallbacks::on_script_message), raw);
  if (label == context_.main_window.label) {
    g_signal_connect(view, "context-menu", G_CALLBACK(ShellCallbacks::on_context_menu), nullptr);
    g_signal_connect(window, "close-request", G_CALLBACK(ShellCallbacks::on_main_close_request), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(ShellCallbacks::on_main_load_changed), nullptr);
    ShellCallbacks::block_zoom(window);
  }
  GtkGesture* press = gtk_gesture_click_new();
  // Button 0 means any mouse button; by default the gesture would react to the primary one alone.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  // In the capture phase the press is recorded before the view passes it to the page, so it is
  // already there when a script reacts to that press.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "pressed", G_CALLBACK(ShellCallbacks::on_pressed), raw);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(press));
  attach_file_drop(*this, *raw);
  g_signal_connect(window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), raw);

  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  const std::string uri = std::string(kAppOrigin) + "/" + url;
  webkit_web_view_load_uri(view, uri.c_str());
  windows_[label] = std::move(entry);
  gtk_window_present(GTK_WINDOW(window));
  return raw;
}

Status GtkShell::create_main_window() {
  const WindowSettings& main = context_.main_window;
  if (open_window(main.label, main.url, main.title, main.width, main.height, main.decorations) == nullptr) {
    return fail("the main window could not be created");
  }
  return ok_status();
}

void GtkShell::run() {
  // Quitting a loop that is not yet running has no lasting effect, so starting it after the last
  // window has gone would leave it running with nothing to end it.
  if (!windows_.empty()) g_main_loop_run(loop_);
}

void GtkShell::on_window_destroyed(const std::string& label) {
  // The entry stays alive until the loop has finished this callback.
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<ShellWindow> gone = std::move(it->second);
  windows_.erase(it);
  // The closure is empty; its capture is what keeps the entry alive. A shared_ptr makes it
  // copyable, which a captured unique_ptr would not.
  post_to_main([gone = std::shared_ptr<ShellWindow>(std::move(gone))] {});
  // The other windows (the manual) belong to the main one and go with it.
  if (label == context_.main_window.label) {
    // Collected before any is destroyed, because each gtk_window_destroy leads back into this
    // function, which erases from windows_ and would invalidate the iterator of a loop over the
    // map.
    std::vector<GtkWindow*> others;
    for (const auto& [other_label, window] : windows_) others.push_back(window->window);
    for (GtkWindow* other : others) gtk_window_destroy(other);
  }
  // When the main window closes with the manual open, the nested call for the manual empties the
  // map and quits the loop; this outer call then quits it again, which does no harm.
  if (windows_.empty()) g_main_loop_quit(loop_);
}

ShellWindow* GtkShell::find_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::evaluate_in(const std::string& label, const std::string& script) {
  ShellWindow* window = find_window(label);
  // Scripts for a window that has closed in the meantime are dropped here, so callers need not
  // check whether it still exists.
  if (window == nullptr) return;
  // No completion callback is given, so neither the script's result nor an error it raises is
  // reported back.
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::emit_to_pages(const std::string& event, const Json& payload) {
  const std::string script = "window.__PELK_SHELL__&&window.__PELK_SHELL__.__event(" + js_string(event) + "," +
                             payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  // The script text is built on the calling thread, but the window map is read only in the posted
  // closure, on the main loop.
  post_to_main([this, script] {
    for (const auto& [label, window] : windows_) evaluate_in(label, script);
  });
}

// The value goes into the script unchanged and must already be valid JSON, which is why callers
// pass errors through js_string. Call 7 failing with the text "no" becomes
// __resolve(7,false,"no").
void GtkShell::resolve(const std::string& label, std::int64_t call_id, bool ok, const std::string& json_value) {
  evaluate_in(label, "window.__PELK_SHELL__.__resolve(" + std::to_string(call_id) + "," + (ok ? "true" : "false") +
                         "," + json_value + ")");
}

void GtkShell::on_page_message(ShellWindow& window, const std::string& text) {
  auto bounded = parse_bounded_json(text);
  if (!bounded) return;
  Json& message = bounded->value;
  // On a non-const object the index operator adds a null for a missing key, so an absent id or
  // name fails the type test. Without a usable id there is no call to answer, so the message is
  // dropped.
  if (!message.is_object() || !message["id"].is_number_integer() || !message["name"].is_string()) return;
  const std::int64_t call_id = message["id"].get<std::int64_t>();
  // Tested only after the id has been read, so that the page gets an error for this call instead
  // of waiting for an answer.
  if (bounded->too_deep) {
    resolve(window.label, call_id, false, js_string(kNestingTooDeep));
    return;
  }
  const std::string name = message["name"].get<std::string>();
  const std::string kind = message.value("kind", "");
  Json args = message.contains("args") ? message["args"] : Json::object();

  // Any other kind, or none at all, is treated as a back-end command.
  if (kind == "shell") {
    run_shell_operation(window, call_id, name, args);
    return;
  }
  // Back-end commands are accepted from every window of the application.
  CommandMessage command;
  command.name = name;
  command.payload = std::move(args);
  // The closures keep the label, not the window reference, because the window may be gone when the
  // command ends; resolve then finds no entry and does nothing.
  const std::string label = window.label;
  command.open_channel = [this, label](std::uint32_t id) -> ChannelPtr {
    return std::make_shared<PageChannel>(*this, label, id);
  };
  invoke_or_not_found(router_, std::move(command), [this, label, call_id](Result<std::string> outcome) {
    const bool ok = outcome.ok();
    // A successful outcome is already JSON text and is passed on as it is, while an error is plain
    // text and has to be quoted first.
    std::string value = ok ? *outcome : js_string(outcome.error());
    post_to_main([this, label, call_id, ok, value = std::move(value)] { resolve(label, call_id, ok, value); });
  });
}

void GtkShell::run_shell_operation(ShellWindow& window, std::int64_t call_id, const std::string& operation,
                                   const Json& args) {
  const std::string label = window.label;
  // The view's address at this moment decides whether its content counts as local. A refusal is
  // still sent to the page as the failure of this call.
  if (auto allowed = check_shell_operation(operation, label, is_own_page(window.view)); !allowed) {
    resolve(label, call_id, false, js_string(allowed.error()));
    return;
  }
  // The outcome is resolved directly, without post_to_main, so this callback has to be called on
  // the main thread.
  perform_shell_operation(*this, window, operation, args, [this, label, call_id](Result<Json> outcome) {
    if (outcome) {
      resolve(label, call_id, true, outcome->dump(-1, ' ', false, Json::error_handler_t::replace));
    } else {
      resolve(label, call_id, false, js_string(outcome.error()));
    }
  });
}

}  // namespace pelk
