/*
 * Writes the icon into an icon theme folder under the user's cache, adds that folder to the
 * display's search path and makes the icon's name the default for windows. check_window_icon then
 * asks the same theme whether the name resolves, so it belongs after install_window_icon.
 */
#include "shell/linux/window_icon.hpp"

#include <filesystem>

#include <gtk/gtk.h>

namespace pelk {
namespace {

std::filesystem::path icon_theme_dir(const ApplicationContext& context) {
  return std::filesystem::path(g_get_user_cache_dir()) / context.identifier / "icons";
}

}  // namespace

void install_window_icon(const ApplicationContext& context) {
  const auto theme_dir = icon_theme_dir(context);
  const auto apps = theme_dir / "hicolor" / "32x32" / "apps";
  std::error_code error;
  std::filesystem::create_directories(apps, error);
  // 32 × 32 pixels of 4 bytes make 4096 bytes, with 128 per row; data of another size writes no
  // picture.
  if (context.default_window_icon.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new(context.default_window_icon.data(), context.default_window_icon.size());
    GdkTexture* texture = gdk_memory_texture_new(32, 32, GDK_MEMORY_R8G8B8A8, bytes, 32 * 4);
    gdk_texture_save_to_png(texture, (apps / (context.identifier + ".png")).c_str());
    g_object_unref(texture);
    g_bytes_unref(bytes);
  }
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  gtk_icon_theme_add_search_path(theme, theme_dir.c_str());
  gtk_window_set_default_icon_name(context.identifier.c_str());
}

Status check_window_icon(const ApplicationContext& context) {
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  if (!gtk_icon_theme_has_icon(theme, context.identifier.c_str())) return fail("Window icon was not initialized");
  return ok_status();
}

}  // namespace pelk
