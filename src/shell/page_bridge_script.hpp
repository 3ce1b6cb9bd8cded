#pragma once

#include <string>

namespace pelk {

/// The page interface script (page_bridge.js) injected at document start; its text holds the
/// placeholder __PELK_LABEL__ for the window's label.
std::string page_bridge_script();

}  // namespace pelk
