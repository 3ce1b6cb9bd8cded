#include "programmer/probe.hpp"

#include "common/clock.hpp"
#include "core/process_flags.hpp"
#include "programmer/programmer_info_query.hpp"
#include "programmer/session.hpp"
#include "programmer/tool_errors.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
std::vector<std::string> build_probe_args(std::string_view endpoint) {
  std::vector<std::string> args{"-C", avrdude_conf_path(), "-c", "stk500v2", "-p", probe_part,
                                "-P", std::string(endpoint), "-n"};
  push_info_verbosity_flags(args, avrdude_verbosity().load());
  return args;
}

ProgrammerDevice apply_probe_findings(ProgrammerDevice device, const ProgrammerInfo& found, std::uint64_t now_ms) {
  device.target_name = found.part_name;
  device.target_signature = found.signature;
  device.target_voltage = found.target_voltage;
  device.vpp_voltage = found.varef;
  device.vpp_voltage_read_at = found.varef ? std::optional<std::uint64_t>(now_ms) : std::nullopt;
  if (found.programmer_model) device.programmer_model = found.programmer_model;
  device.vpp_voltage_writable = true;
  return device;
}

Result<ProgrammerDevice> probe_programmer(std::string_view device_id) {
  auto connected = connect_programmer(device_id);
  if (!connected) return std::move(connected).take_error();
  const std::string endpoint = connected->endpoint;
  const std::string label = "探测端点 " + endpoint + " / 器件 " + probe_part;

  auto run = run_tool_to_completion(label, build_probe_args(endpoint));
  if (!run) return std::move(run).take_error();
  const ProgrammerInfo found = parse_programmer_info(run->output);
  if (run->exit_code != 0 && !found.signature) return fail(translate_tool_error(run->output, endpoint));
  return apply_probe_findings(std::move(connected).value(), found, system_clock().unix_millis());
}

}  // namespace pelk
