#pragma once
// run_voltage_command: one short tool run for the target supply (set and read back, or read
// only), with its own time limit and cancellation; answers the tool's whole output.
//
// Threads: runs on the caller's thread (a blocking-pool worker); it owns the child and two
// reader threads of its own. Readers that have not ended one second after the child are left
// to end when their pipes close.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pelk {

/// The operation name of the supply runs in "avrdude-command" and "avrdude-output".
inline constexpr const char* kVoltageCommandOperation = "目标供电电压";

struct VoltageCommandOptions {
  std::chrono::milliseconds time_limit{15000};  // a run still going after this is stopped
  std::chrono::milliseconds poll{25};           // cancel and time-limit checks while it is quiet
  std::chrono::milliseconds reader_grace{1000}; // waiting for the readers after the child ended
};

/// Runs `program` (the runtime's tool when empty) with `args`. Errors: "无法启动 AVRDUDE：{}",
/// "无法读取 AVRDUDE 输出", "电压采样已取消" (the cancel flag was set), "电压控制响应超时（15 秒）",
/// "等待电压控制失败：{}", or the translated tool error for a non-zero exit (`endpoint` names
/// the programmer there).
Result<std::string> run_voltage_command(const std::vector<std::string>& args, std::string_view endpoint,
                                        const std::atomic<bool>* cancel, const VoltageCommandOptions& options = {},
                                        const std::filesystem::path& program = {});

}  // namespace pelk
