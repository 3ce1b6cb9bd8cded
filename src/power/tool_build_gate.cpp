#include "power/tool_build_gate.hpp"

namespace pelk {

Status require_vendor_tool_feature(std::string_view /*feature*/) {
  // The stock-tool refusal of the tool-build detection belongs here once it exists.
  return ok_status();
}

}  // namespace pelk
