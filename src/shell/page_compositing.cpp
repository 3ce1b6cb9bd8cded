#include "shell/page_compositing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace pelk {
namespace {

bool is_software_gl_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Mesa's rasterizers on the processor; a layered driver (zink) names the one beneath it.
  constexpr std::array<std::string_view, 3> kSoftware = {"llvmpipe", "softpipe", "software rasterizer"};
  return std::ranges::any_of(kSoftware, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace

bool draw_pages_directly(std::optional<std::string_view> renderer) {
  return renderer.has_value() && is_software_gl_renderer(*renderer);
}

}  // namespace pelk
