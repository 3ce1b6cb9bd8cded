#pragma once
// run_voltage_command: one short tool run for the target supply (set and read back, read
// only, the programmer's information query or the release of the calibration run), with its
// own time limit and cancellation; answers the tool's whole output in arrival order.
//
// build_voltage_debug_args: the command line with which the calibration run sets raw,
// uncorrected supply voltages and reads the supply back.
//
// Threads: runs on the caller's thread (a blocking-pool worker); see timed_tool_run.hpp.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "power/timed_tool_run.hpp"

namespace pelk {

/// The operation name of the supply runs in "avrdude-command" and "avrdude-output".
inline constexpr const char* kVoltageCommandOperation = "目标供电电压";
inline constexpr const char* kVoltageSamplingCancelled = "电压采样已取消";

using VoltageCommandOptions = TimedToolRunOptions;

/// Runs `program` (the runtime's tool when empty) with `args`. Errors: "无法启动 AVRDUDE：{}",
/// "无法读取 AVRDUDE 输出", "电压采样已取消" (the cancel flag was set), "电压控制响应超时（15 秒）",
/// "等待电压控制失败：{}", or the translated tool error for a non-zero exit (`endpoint` names
/// the programmer there).
Result<std::string> run_voltage_command(const std::vector<std::string>& args, std::string_view endpoint,
                                        const std::atomic<bool>* cancel, const VoltageCommandOptions& options = {},
                                        const std::filesystem::path& program = {});

/// "-C" conf "-c" <programmer id of the protocol> "-P" endpoint "-v", then for a set voltage
/// "-x" "power-source=programmer" "-x" "vtarg=<two decimals>" (sent as given, no calibration),
/// then "-x" "target-vdd". Errors: "不支持 AVRDUDE 的编程接口 {}" and, for a set voltage that is
/// not finite or outside 3-6 V, "调试设定电压必须在 3-6 V 范围内".
Result<std::vector<std::string>> build_voltage_debug_args(std::string_view endpoint, std::string_view protocol,
                                                          std::optional<double> set_voltage);

}  // namespace pelk
