#pragma once
// One short run of the programming tool with a time limit and an optional cancel flag: the
// runner under the supply runs and the VPP runs. The run is announced ("avrdude-command")
// and every output line is logged ("avrdude-output") under the run's operation name as it
// arrives; the output is kept in arrival order and per stream.
//
// The cancel flag and the time limit are checked after every drained batch of output, not
// only when the tool falls silent, so a tool that never stops printing is stopped in time.
//
// Threads: runs on the caller's thread; it owns the child and two reader threads of its own.
// Readers that have not ended `reader_grace` after the child are left to end when their pipes
// close (a grandchild may keep a pipe open long after the tool itself has gone).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelk {

struct TimedToolRunOptions {
  std::chrono::milliseconds time_limit{15000};  // a run still going after this is stopped
  std::chrono::milliseconds poll{25};           // cancel and time-limit checks while it is quiet
  std::chrono::milliseconds reader_grace{1000}; // waiting for the readers after the child ended
};

/// The texts of one kind of run.
struct TimedToolRunTexts {
  std::string operation;          // operation name of the tool events
  std::string cancelled;          // the error when the cancel flag is seen
  std::string timed_out;          // the error when the time limit passes
  std::string wait_failed_prefix; // followed by the system's text when the exit cannot be queried
};

/// How a run that ended by itself ended.
struct TimedToolOutput {
  std::int32_t exit_code = 0;
  std::string arrival_order;  // both streams, line by line as the lines arrived
  std::string stdout_text;
  std::string stderr_text;
};

/// Runs `program` (the runtime's tool when empty) with `args`, holding the claim on the port of
/// its "-P" for the run (port_claim.hpp). Errors: the claim's refusal before anything starts
/// ("烧录器已被其他软件连接，请先断开另一软件中的设备。"), "无法启动 AVRDUDE：{}",
/// "无法读取 AVRDUDE 输出" (a missing pipe), the texts' cancel, time-out and wait errors (the
/// child is then killed and reaped), or "后台操作异常：{}" when a reader thread cannot start.
Result<TimedToolOutput> run_timed_tool(const std::vector<std::string>& args, const TimedToolRunTexts& texts,
                                       const std::atomic<bool>* cancel, const TimedToolRunOptions& options,
                                       const std::filesystem::path& program = {});

}  // namespace pelk
