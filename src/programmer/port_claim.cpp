/*
 * Works out which port a run or a device uses and passes it to the process-wide session object,
 * which grants or refuses the claim.
 */
#include "programmer/port_claim.hpp"

#include "programmer/session.hpp"

namespace pelk {

std::optional<std::string> tool_port_argument(const std::vector<std::string>& args) {
  std::optional<std::string> port;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-P" && i + 1 < args.size()) {
      // Stepping over the value keeps it from being read as an option itself. A "-P" in last place
      // has no value and matches neither branch.
      port = args[++i];
    } else if (arg.size() > 2 && arg.starts_with("-P")) {
      port = arg.substr(2);
    }
  }
  return port;
}

Result<PortClaim> claim_port_for_tool(const std::vector<std::string>& args) {
  const auto port = tool_port_argument(args);
  // Arguments that name no port succeed with an empty claim.
  if (!port) return PortClaim();
  return programmer_sessions().claim_port_for_run(*port);
}

Result<PortClaim> claim_programmer_for_run(const ProgrammerDevice& device) {
  return programmer_sessions().claim_port_for_run(device.port.value_or(device.endpoint));
}

}  // namespace pelk
