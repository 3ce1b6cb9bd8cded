/*
 * Carries out what a page asks of its window and turns GTK's answers into JSON replies. A request
 * enters at perform_shell_operation, which matches the operation's name and either answers at once
 * or hands the callback to a dialog, whose response handler answers later from the main loop. File
 * dialogs share the pointer open_dialog, set when one is shown and cleared by its response,
 * through which cancel_open_file_dialog finds it. File drops go the other way: attach_file_drop
 * hangs handlers on the window, and these send scripts to its page through GtkShell::evaluate_in.
 */
#include "shell/linux/shell_operations.hpp"

#include <memory>

#include "shell/linux/gtk_shell.hpp"

namespace pelk {
namespace {

// Lives on the heap from the opening of a file dialog until on_dialog_response takes it back into
// a unique_ptr.
struct DialogRequest {
  ShellDone done;
  bool multiple = false;
};

// The file dialog that is open now, if any (one at a time: each is modal on its window).
GtkFileChooserNative* open_dialog = nullptr;

// Files with no local path are skipped, so the result can be shorter than the selection or empty.
// A null list gives an empty result.
std::vector<std::string> paths_of(GListModel* files) {
  std::vector<std::string> paths;
  const guint count = files != nullptr ? g_list_model_get_n_items(files) : 0;
  for (guint i = 0; i < count; ++i) {
    auto* file = G_FILE(g_list_model_get_item(files, i));
    if (char* path = g_file_get_path(file); path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  return paths;
}

void add_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const auto& filter : filters) {
    if (!filter.is_object()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.value("name", "").c_str());
    if (filter.contains("extensions") && filter["extensions"].is_array()) {
      for (const auto& extension : filter["extensions"]) {
        if (!extension.is_string()) continue;
        // "*" stands for any file, with or without a suffix.
        const std::string text = extension.get<std::string>();
        if (text == "*") {
          gtk_file_filter_add_pattern(gtk_filter, "*");
        } else {
          // A suffix is given without its dot and matches in any letter case: "txt" accepts both
          // a.txt and A.TXT.
          gtk_file_filter_add_suffix(gtk_filter, text.c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
    g_object_unref(gtk_filter);
  }
}

// Answers null unless the user accepted. An accepted dialog gives an array of paths when several
// were allowed, even for one file, and a plain string otherwise; a single choice without a local
// path also ends as null.
void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  // Another window may have opened a later dialog meanwhile; the comparison keeps the response of
  // the older one from clearing that pointer.
  if (GTK_FILE_CHOOSER_NATIVE(dialog) == open_dialog) open_dialog = nullptr;
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    const auto paths = paths_of(files);
    g_object_unref(files);
    if (request->multiple) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  g_object_unref(dialog);
  // The callback runs last, when open_dialog is cleared and the dialog released, so it may open
  // another dialog.
  request->done(std::move(answer));
}

// The user's documents folder (XDG user dirs), else the home folder when none is set up.
void set_documents_folder(GtkFileChooser* chooser) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const char* path = documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR) ? documents : g_get_home_dir();
  GFile* folder = g_file_new_for_path(path);
  gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
  g_object_unref(folder);
}

// Builds the chooser, settles the starting folder, then connects the response and shows the
// dialog; the function returns at once and the reply comes from on_dialog_response. For a save,
// "directory" and "multiple" have no effect.
void open_file_dialog(ShellWindow& window, const Json& args, bool save, ShellDone done) {
  const bool directory = args.value("directory", false);
  const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN);
  const std::string title = args.value("title", save ? "Save" : "Open");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), window.window, action, save ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  add_filters(chooser, args.value("filters", Json::array()));
  auto request = std::make_unique<DialogRequest>();
  request->multiple = !save && args.value("multiple", false);
  gtk_file_chooser_set_select_multiple(chooser, request->multiple);

  const std::string default_path = args.value("defaultPath", "");
  // An open dialog with a fallback folder names a folder to start in: one that is gone gives the
  // fallback, not its parent.
  const bool documents_fallback = args.value("startIn", "") == "documents";
  bool folder_set = false;
  if (!default_path.empty()) {
    GFile* file = g_file_new_for_path(default_path.c_str());
    const bool is_dir = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY;
    const bool names_folder = !save && documents_fallback;
    // With /home/u/a.txt, which is not a folder, the parent /home/u is used. With startIn
    // "documents" in an open dialog the result is null instead, also when the path names a plain
    // file. The extra reference on `file` lets both objects be released separately below.
    GFile* folder = is_dir ? g_object_ref(file) : names_folder ? nullptr : g_file_get_parent(file);
    // A relative path would be resolved against the process's working directory, so it never
    // chooses the folder.
    if (folder != nullptr && g_file_query_exists(folder, nullptr) && g_path_is_absolute(default_path.c_str())) {
      folder_set = gtk_file_chooser_set_current_folder(chooser, folder, nullptr) != FALSE;
    }
    // A save keeps the suggested name even if its folder is gone: /gone/a.txt still offers a.txt.
    if (save && !is_dir) {
      char* name = g_file_get_basename(file);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(name);
    }
    if (folder != nullptr) g_object_unref(folder);
    g_object_unref(file);
  }
  if (!folder_set && documents_fallback) set_documents_folder(chooser);
  request->done = std::move(done);
  // The request now belongs to the signal handler, so `done` has to be moved in before this line.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request.release());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  open_dialog = dialog;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message(ShellWindow& window, const Json& args, ShellDone done) {
  const std::string text = args.value("text", "");
  const std::string kind = args.value("kind", "info");
  const GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(window.window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  if (args.contains("title") && args["title"].is_string()) {
    gtk_window_set_title(GTK_WINDOW(dialog), args["title"].get<std::string>().c_str());
  }
  auto* owned = new ShellDone(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
                     // The response code is ignored: OK and closing the dialog both answer null.
                     // The dialog is destroyed before the callback runs, and the unique_ptr frees
                     // the callback afterwards.
                     std::unique_ptr<ShellDone> finish(static_cast<ShellDone*>(data));
                     gtk_window_destroy(GTK_WINDOW(d));
                     (*finish)(Json(nullptr));
                   }),
                   owned);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Hands the drag over to the window system, which needs the device, position and time of the press
// that began it. Those come from the press stored in ShellWindow; without one, or before the
// window has a toplevel surface, the operation fails.
Status start_window_move(ShellWindow& window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.window));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface) || window.press_device == nullptr) {
    return fail("no press to start moving the window from");
  }
  double x = 0;
  double y = 0;
  // The press is held in the view's coordinates and the move wants the window's: in a view 40
  // below the window's top, a press at (10, 5) becomes (10, 45).
  gtk_widget_translate_coordinates(GTK_WIDGET(window.view), GTK_WIDGET(window.window), window.press_x, window.press_y,
                                   &x, &y);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), window.press_device, GDK_BUTTON_PRIMARY, x, y, window.press_time);
  return ok_status();
}

// Only pages of the application's own origin can be opened in a new window.
bool is_relative_app_url(const std::string& url) {
  return url.find("://") == std::string::npos && url.rfind("//", 0) != 0 && url.rfind("javascript:", 0) != 0 &&
         url.rfind("data:", 0) != 0;
}

Result<Json> create_window(GtkShell& shell, const Json& args) {
  const std::string label = args.value("label", "");
  if (label.empty()) return fail("a window needs a label");
  // Labels are unique. Asking for one that exists brings its window forward and ignores the url,
  // size and title of the request.
  if (ShellWindow* existing = shell.find_window(label); existing != nullptr) {
    gtk_window_present(existing->window);
    return Json(nullptr);
  }
  std::string url = args.value("url", "index.html");
  if (!url.empty() && url.front() == '/') url.erase(0, 1);
  if (!is_relative_app_url(url)) return fail("only the application's own pages can be opened");
  const int width = args.value("width", 1100);
  const int height = args.value("height", 800);
  shell.open_window(label, url, args.value("title", std::string(kProductName)), width, height, true,
                    args.value("minWidth", 0), args.value("minHeight", 0));
  return Json(nullptr);
}

}  // namespace

// Title, filters and folder are read before the response is emitted, because the handler drops the
// dialog's creation reference.
Json cancel_open_file_dialog() {
  if (open_dialog == nullptr) return Json(nullptr);
  GtkFileChooserNative* dialog = open_dialog;
  Json filters = Json::array();
  GListModel* list = gtk_file_chooser_get_filters(GTK_FILE_CHOOSER(dialog));
  const guint count = list != nullptr ? g_list_model_get_n_items(list) : 0;
  for (guint i = 0; i < count; ++i) {
    auto* filter = GTK_FILE_FILTER(g_list_model_get_item(list, i));
    GVariant* form = g_variant_ref_sink(gtk_file_filter_to_gvariant(filter));
    char* text = g_variant_print(form, FALSE);
    const char* name = gtk_file_filter_get_name(filter);
    filters.push_back(Json{{"name", name != nullptr ? name : ""}, {"rules", text}});
    g_free(text);
    g_variant_unref(form);
    g_object_unref(filter);
  }
  if (list != nullptr) g_object_unref(list);
  const char* title = gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(dialog));
  Json answer{{"title", title != nullptr ? title : ""}, {"filters", std::move(filters)}, {"folder", nullptr}};
  if (GFile* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)); folder != nullptr) {
    if (char* path = g_file_get_path(folder); path != nullptr) {
      answer["folder"] = path;
      g_free(path);
    }
    g_object_unref(folder);
  }
  // Answered like the user's Cancel: the page's promise settles with no file.
  g_object_ref(dialog);
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
  // The handler runs inside this call, so by the time the answer is returned open_dialog has been
  // cleared and the page's callback has been called. The reference taken above keeps the dialog
  // alive until then.
  g_signal_emit_by_name(dialog, "response", GTK_RESPONSE_CANCEL);
  g_object_unref(dialog);
  return answer;
}

namespace {
// A true/false argument; anything else (missing, another type) is false rather than an
// exception out of the page's message.
bool flag_arg(const Json& args, const char* key) {
  if (!args.is_object()) return false;
  const auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}
}  // namespace

// Each branch returns after using `done`, so a request gets one reply. Names are compared in full,
// and one that matches nothing gets an error naming it.
void perform_shell_operation(GtkShell& shell, ShellWindow& window, const std::string& operation, const Json& args,
                             ShellDone done) {
  if (operation == "event:listen" || operation == "event:unlisten") return done(Json(nullptr));
  if (operation == "window:minimize") {
    gtk_window_minimize(window.window);
    return done(Json(nullptr));
  }
  if (operation == "window:toggle-maximize" || operation == "window:internal-toggle-maximize") {
    if (gtk_window_is_maximized(window.window)) {
      gtk_window_unmaximize(window.window);
    } else {
      gtk_window_maximize(window.window);
    }
    return done(Json(nullptr));
  }
  // gboolean is an int; without the cast the page would receive 0 or 1 instead of false or true.
  if (operation == "window:is-maximized") return done(Json(static_cast<bool>(gtk_window_is_maximized(window.window))));
  if (operation == "window:close") {
    // {"whenIdle": true}: the user chose to close the application once the running device
    // operation has ended ({"cancel": true}: after cancelling it). {"settled": true}: the page
    // has written what the end of its last run records, so a waiting close may go on.
    if (flag_arg(args, "whenIdle")) {
      shell.close_when_idle(flag_arg(args, "cancel"));
      return done(Json(nullptr));
    }
    if (flag_arg(args, "settled")) {
      done(Json(nullptr));
      shell.on_page_settled(window.label);
      return;
    }
    // Answered before the close, since closing may take away the page that receives the reply;
    // `window` is not touched afterwards.
    done(Json(nullptr));
    gtk_window_close(window.window);
    return;
  }
  if (operation == "window:start-dragging") {
    auto moved = start_window_move(window);
    return done(moved ? Result<Json>(Json(nullptr)) : Result<Json>(std::move(moved).take_error()));
  }
  if (operation == "window:set-focus") {
    ShellWindow* target = shell.find_window(args.value("label", window.label));
    if (target == nullptr) return done(Json(false));
    gtk_window_present(target->window);
    return done(Json(true));
  }
  if (operation == "window:get-all-windows") {
    Json labels = Json::array();
    for (const char* label : {"main", "help-manual"}) {
      if (shell.find_window(label) != nullptr) labels.push_back(label);
    }
    return done(labels);
  }
  if (operation == "window:title") return done(Json(gtk_window_get_title(window.window)));
  if (operation == "webview:create-webview-window") return done(create_window(shell, args));
  if (operation == "dialog:open") return open_file_dialog(window, args, false, std::move(done));
  if (operation == "dialog:save") return open_file_dialog(window, args, true, std::move(done));
  if (operation == "dialog:message") return show_message(window, args, std::move(done));
  done(fail(operation + " is not supported by this shell"));
}

Json drop_event_payload(const std::vector<std::string>& paths, double x, double y, int scale, bool with_paths) {
  Json payload = Json::object();
  if (with_paths) payload["paths"] = paths;
  // The cast truncates toward zero: x = 10.75 at scale 2 gives 21.5, sent as 21.
  payload["position"] = {{"x", static_cast<long long>(x * scale)}, {"y", static_cast<long long>(y * scale)}};
  return payload;
}

namespace {

// Holds the label, not a ShellWindow pointer, so an event for a window that is gone is dropped by
// evaluate_in. The drop target owns this object; the shell must outlive it.
struct DropContext {
  GtkShell* shell;
  std::string label;
};

std::vector<std::string> dropped_paths(const GValue* value) {
  std::vector<std::string> paths;
  // The value is still null while GTK is loading the dragged data, so "drag-enter" can carry an
  // empty list.
  if (value == nullptr || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  auto* files = static_cast<GSList*>(g_value_get_boxed(value));
  for (GSList* item = files; item != nullptr; item = item->next) {
    if (char* path = g_file_get_path(G_FILE(item->data)); path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

void send_drop_event(GtkDropTarget* target, const DropContext* context, const char* event, const Json& payload) {
  (void)target;
  // For a leave the script is
  // window.__PELK_SHELL__&&window.__PELK_SHELL__.__event("drag-leave",{}), which does nothing
  // while the page has no bridge. File names need not be valid UTF-8; the replace handler
  // substitutes the bad bytes where dump would otherwise throw.
  const std::string script = "window.__PELK_SHELL__&&window.__PELK_SHELL__.__event(" + Json(event).dump() + "," +
                             payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  context->shell->evaluate_in(context->label, script);
}

int scale_of(GtkDropTarget* target) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target));
  return widget != nullptr ? gtk_widget_get_scale_factor(widget) : 1;
}

GdkDragAction on_drop_enter(GtkDropTarget* target, double x, double y, gpointer data) {
  send_drop_event(target, static_cast<DropContext*>(data), "drag-enter",
                  drop_event_payload(dropped_paths(gtk_drop_target_get_value(target)), x, y, scale_of(target), true));
  return GDK_ACTION_COPY;
}

GdkDragAction on_drop_motion(GtkDropTarget* target, double x, double y, gpointer data) {
  send_drop_event(target, static_cast<DropContext*>(data), "drag-over",
                  drop_event_payload({}, x, y, scale_of(target), false));
  return GDK_ACTION_COPY;
}

void on_drop_leave(GtkDropTarget* target, gpointer data) {
  send_drop_event(target, static_cast<DropContext*>(data), "drag-leave", Json::object());
}

gboolean on_drop(GtkDropTarget* target, const GValue* value, double x, double y, gpointer data) {
  send_drop_event(target, static_cast<DropContext*>(data), "drag-drop",
                  drop_event_payload(dropped_paths(value), x, y, scale_of(target), true));
  return TRUE;
}

}  // namespace

void attach_file_drop(GtkShell& shell, ShellWindow& window) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  // Preloading fetches the file list while the drag hovers; without it the value is not available
  // before the drop and "drag-enter" would have no paths.
  gtk_drop_target_set_preload(target, TRUE);
  // In the capture phase the window's target is asked before the web view inside it, which has
  // drop handling of its own.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  auto* context = new DropContext{&shell, window.label};
  g_object_set_data_full(G_OBJECT(target), "pelk-drop", context, [](gpointer p) { delete static_cast<DropContext*>(p); });
  g_signal_connect(target, "enter", G_CALLBACK(on_drop_enter), context);
  g_signal_connect(target, "motion", G_CALLBACK(on_drop_motion), context);
  g_signal_connect(target, "leave", G_CALLBACK(on_drop_leave), context);
  g_signal_connect(target, "drop", G_CALLBACK(on_drop), context);
  // A borrowed pointer for lookup by name; adding the controller next passes the creation
  // reference to the window.
  g_object_set_data(G_OBJECT(window.window), "pelk-drop-target", target);
  gtk_widget_add_controller(GTK_WIDGET(window.window), GTK_EVENT_CONTROLLER(target));
}

}  // namespace pelk
