#pragma once
// The one place where the power commands ask whether the runtime's tool can carry out a
// request that needs the programmer's own tool build (its supply, VPP and release
// parameters). Every VPP run and every calibration run passes here before any tool runs.
//
// Threads: any thread.

#include <string_view>

#include "common/result.hpp"

namespace pelk {

/// Ok when the runtime's tool is the programmer's own build, else the stock-tool refusal that
/// names the vendor parameter `feature` (such as "varef") it lacks.
Status require_vendor_tool_feature(std::string_view feature);

}  // namespace pelk
