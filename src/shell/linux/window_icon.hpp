#pragma once

#include "common/result.hpp"
#include "shell/application_context.hpp"

namespace pelk {

/// Makes the built-in 32 × 32 icon the default icon of every window: GTK 4 names window icons
/// through the icon theme, so the picture is written as a PNG into a private theme folder.
void install_window_icon(const ApplicationContext& context);

/// Fails with "Window icon was not initialized" when the icon theme does not have it.
Status check_window_icon(const ApplicationContext& context);

}  // namespace pelk
