#pragma once
// How the web view draws its pages. Accelerated compositing puts the page's layers together in
// OpenGL; when the only OpenGL is a software rasterizer, that costs more processor time and
// memory (shader programs compiled on the processor, textures in main memory) than drawing the
// page directly, and the window comes up later.

#include <optional>
#include <string_view>

namespace pelk {

/// Whether the web view draws without accelerated compositing: only when the OpenGL renderer
/// ("llvmpipe (LLVM 15.0.6, 256 bits)") is one of Mesa's software rasterizers. A renderer that
/// could not be learnt (no OpenGL) leaves the web engine to its own choice.
bool draw_pages_directly(std::optional<std::string_view> renderer);

}  // namespace pelk
