// The reference window of the desktop start-up benchmark: a GTK 4 window of the application's
// size, undecorated like it, holding one WebKitGTK 6.0 web view on a static page and nothing
// else (no URI scheme of its own, no page script, no back end).
//   bare_webview PAGE.html
//   bare_webview --automation [PAGE.html]
// With --automation (as WebKitWebDriver starts a browser) the view can be driven through
// WebDriver, as the desktop scroll benchmark drives it and the application.
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit/webkit.h>

enum { kWidth = 1360, kHeight = 840 };

static void on_destroy(GtkWidget* window, gpointer loop) {
  (void)window;
  g_main_loop_quit(loop);
}

// With BARE_RELEASE_HEAP in the environment, the freed heap goes back to the system 3 s after
// the page loaded, as the application does: the reference for what that release is worth.
static gboolean release_heap(gpointer data) {
  (void)data;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  static gboolean scheduled = FALSE;
  if (event != WEBKIT_LOAD_FINISHED || scheduled) return;
  scheduled = TRUE;
  g_timeout_add_seconds(3, release_heap, NULL);
}

static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
  (void)context;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

int main(int argc, char** argv) {
  const gboolean automation = argc >= 2 && g_strcmp0(argv[1], "--automation") == 0;
  const int page_arg = automation ? 2 : 1;
  if (argc > page_arg + 1 || (!automation && argc != 2)) {
    g_printerr("usage: bare_webview PAGE.html | bare_webview --automation [PAGE.html]\n");
    return 2;
  }
  if (!gtk_init_check()) {
    g_printerr("bare_webview: cannot open the display\n");
    return 1;
  }
  char* uri = NULL;
  if (argc > page_arg) {
    GFile* page = g_file_new_for_commandline_arg(argv[page_arg]);
    uri = g_file_get_uri(page);
    g_object_unref(page);
  }

  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  WebKitWebContext* context = webkit_web_context_get_default();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                            automation, NULL));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), loop);
  if (g_getenv("BARE_RELEASE_HEAP") != NULL) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  if (uri != NULL) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
