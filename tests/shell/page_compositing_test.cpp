/*
 * Checks that pages are drawn directly only when the OpenGL renderer's name shows drawing in
 * software.
 */
#include "shell/page_compositing.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

// The name may stand inside a longer one, as in the zink case. "LLVM" alone does not decide it,
// since the AMD hardware driver mentions it too.
TEST(PageCompositing, DrawsDirectlyOnlyOnSoftwareRenderers) {
  struct Case {
    std::optional<std::string_view> renderer;
    bool direct;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1050/PCIe/SSE2", false},
      {"", false},
      {std::nullopt, false},  // no OpenGL: the web engine chooses
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draw_pages_directly(c.renderer), c.direct) << (c.renderer ? *c.renderer : "(none)");
  }
}

}  // namespace
}  // namespace pelk
