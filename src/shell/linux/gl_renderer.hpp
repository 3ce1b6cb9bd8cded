#pragma once
// The OpenGL renderer of the display GTK draws on, as the driver names it.

#include <optional>
#include <string>

namespace pelk {

/// GL_RENDERER of a context on the default display; nothing when the display has no working
/// OpenGL. Call after gtk_init.
std::optional<std::string> default_display_gl_renderer();

}  // namespace pelk
