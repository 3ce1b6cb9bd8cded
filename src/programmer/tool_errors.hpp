#pragma once
// One user message for a failed tool run, chosen from the tool's collected output: known
// firmware codes and tool phrases first (one ordered table), then the tool's own error
// lines, then a generic message naming the programmer's endpoint.
//
// Threads: stateless; any thread.

#include <string>
#include <string_view>

namespace pelk {

/// Never fails and never answers an empty text. `endpoint` is the programmer's endpoint, the
/// tool's "-P" argument.
std::string translate_tool_error(std::string_view output, std::string_view endpoint);

/// The output as the table sees it: ASCII lower case, "zorvik_" read as "pelk_", then
/// "zorvik " as "pelk ".
std::string normalise_tool_output(std::string_view output);

}  // namespace pelk
