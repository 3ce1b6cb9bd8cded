/*
 * Creates a short-lived OpenGL context on the default display and makes it current just long
 * enough to read the renderer's name.
 */
#include "shell/linux/gl_renderer.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include "shell/linux/gobject_ptr.hpp"

namespace pelk {

std::optional<std::string> default_display_gl_renderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GError* error = nullptr;
  GObjectPtr<GdkGLContext> context(gdk_display_create_gl_context(display, &error));
  if (context.get() == nullptr || !gdk_gl_context_realize(context.get(), &error)) {
    g_clear_error(&error);
    return std::nullopt;
  }
  gdk_gl_context_make_current(context.get());
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::optional<std::string> renderer;
  // Copied into the string while the context is still current, because the driver owns the text.
  if (name != nullptr) renderer = name;
  gdk_gl_context_clear_current();
  return renderer;
}

}  // namespace pelk
