#include "power/voltage_command.hpp"

#include <cmath>

#include "common/number_text.hpp"
#include "programmer/command_line.hpp"
#include "programmer/tool_build.hpp"
#include "programmer/tool_errors.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {

Result<std::string> run_voltage_command(const std::vector<std::string>& args, std::string_view endpoint,
                                        const std::atomic<bool>* cancel, const VoltageCommandOptions& options,
                                        const std::filesystem::path& program) {
  static const TimedToolRunTexts texts{kVoltageCommandOperation, kVoltageSamplingCancelled,
                                       "电压控制响应超时（15 秒）", "等待电压控制失败："};
  auto run = run_timed_tool(args, texts, cancel, options, program);
  if (!run) return std::move(run).take_error();
  std::string collected = std::move(run->arrival_order);
  if (run->exit_code == 0 && !tool_ignored_extended_parameters(collected)) return collected;
  return fail(translate_tool_error(collected, endpoint));
}

Result<std::vector<std::string>> build_voltage_debug_args(std::string_view endpoint, std::string_view protocol,
                                                          std::optional<double> set_voltage) {
  auto programmer_id = avrdude_programmer_id(protocol);
  if (!programmer_id) return std::move(programmer_id).take_error();
  std::vector<std::string> args{"-C", avrdude_conf_path(), "-c", *programmer_id, "-P", std::string(endpoint), "-v"};
  if (set_voltage) {
    const double volts = *set_voltage;
    if (!std::isfinite(volts) || volts < 3.0 || volts > 6.0) return fail("调试设定电压必须在 3-6 V 范围内");
    args.insert(args.end(), {"-x", "power-source=programmer", "-x", "vtarg=" + fixed_text(volts, 2)});
  }
  args.insert(args.end(), {"-x", "target-vdd"});
  return args;
}

}  // namespace pelk
