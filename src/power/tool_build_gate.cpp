/*
 * Turns the check for a stock tool into a Status with the refusal text.
 */
#include "power/tool_build_gate.hpp"

#include "programmer/tool_build.hpp"

namespace pelk {

Status require_vendor_tool_feature(std::string_view feature) {
  if (is_stock_tool()) return fail(stock_tool_refusal(feature));
  return ok_status();
}

}  // namespace pelk
