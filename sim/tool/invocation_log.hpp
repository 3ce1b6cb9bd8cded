#pragma once
// The "argvLog" knob (or PELK_SIM_ARGV_LOG): one JSON line per run, appended, for test
// assertions: {"argv":[…],"sessionOwner":"1"|null,"stdin":"null"|"pipe"|"tty"|"file"|"closed"|"other",
// "cwd":"…","pid":N}.

#include <string>
#include <vector>

namespace pelk::sim::tool {

void log_invocation(const std::string& path, const std::vector<std::string>& args);

}  // namespace pelk::sim::tool
