// The reference window of the desktop start-up benchmark: a GTK 4 window of the application's
// size, undecorated like it, holding one WebKitGTK 6.0 web view on a static page and nothing
// else (no URI scheme of its own, no page script, no back end).
//   bare_webview PAGE.html
#include <gtk/gtk.h>
#include <webkit/webkit.h>

enum { kWidth = 1360, kHeight = 840 };

static void on_destroy(GtkWidget* window, gpointer loop) {
  (void)window;
  g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: bare_webview PAGE.html\n");
    return 2;
  }
  if (!gtk_init_check()) {
    g_printerr("bare_webview: cannot open the display\n");
    return 1;
  }
  GFile* page = g_file_new_for_commandline_arg(argv[1]);
  char* uri = g_file_get_uri(page);
  g_object_unref(page);

  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
