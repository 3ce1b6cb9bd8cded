#pragma once
// Tool runs that ask the programmer about itself: the "appinfo" information query and single
// extended parameters ("-x release-target", "-x offline=list", ...). Each run goes to its
// end, to its time limit, or to a cancel request when it watches one; its output is logged
// under "avrdude-output" and examined whole afterwards (standard output, a line feed,
// standard error).
//
// Threads: blocks the calling thread until the tool has ended; takes no lock but the port's
// claim (port_claim.hpp).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "programmer/programmer_device.hpp"
#include "programmer/programmer_info.hpp"

namespace pelk {

/// How a finished run ended: its exit code and its joined, decoded output; `timed_out` when
/// the run outlasted its time limit and `cancelled` when a cancel request stopped it (the exit
/// code is then that of a stop).
struct ToolCompletion {
  std::int32_t exit_code = 0;
  std::string output;
  bool timed_out = false;
  bool cancelled = false;
};

/// What ends a run early: its time limit, and a cancel flag read while it runs.
struct ToolRunLimits {
  std::optional<std::chrono::milliseconds> time_limit;
  const std::atomic<bool>* cancel = nullptr;
};

/// The information query's limit. A programmer answers "appinfo" within a second; a tool that
/// retries a silent port gives up after its own retries (five rounds of five seconds), so a run
/// still going after 20 s is hung.
inline constexpr std::chrono::milliseconds kProgrammerInfoTimeLimit{20000};
/// The limit of one extended parameter ("-x offline=list", "-x release-target", ...): these
/// exchange at most a few kilobytes with the programmer.
inline constexpr std::chrono::milliseconds kExtendedCommandTimeLimit{30000};

/// Announces the run under `label`, runs the tool with `args` (with the WinUSB session
/// variable while this process holds the session) and waits for it, at most `time_limit` when
/// one is given and until `cancel` is set when one is given: a tool still running then is
/// killed with its process group. The run holds the claim on the port of its "-P" (port_claim.hpp)
/// from before the start to the end. Errors: the claim's refusal ("烧录器已被其他软件连接，请先断开
/// 另一软件中的设备" while another instance holds a serial programmer; nothing is started) and a
/// tool that cannot be started: "无法启动 AVRDUDE：{system error}". A run that exits with 0 but
/// says it ignored its "-x" items answers exit code 1.
Result<ToolCompletion> run_tool_to_completion(std::string_view label, const std::vector<std::string>& args,
                                              ToolRunLimits limits = {});

/// The same with an explicit program in place of the runtime's tool.
Result<ToolCompletion> run_program_to_completion(const std::filesystem::path& program, std::string_view label,
                                                 const std::vector<std::string>& args, ToolRunLimits limits);

/// "-v" once per verbosity level, at least once (these runs always ask for verbose output)
/// and at most four times.
void push_info_verbosity_flags(std::vector<std::string>& args, std::uint8_t verbosity);

/// "-C", the avrdude.conf path, "-c", "stk500icsp", "-P", endpoint, "-x", "appinfo", "-v"….
std::vector<std::string> build_appinfo_args(std::string_view endpoint);

/// The information block of the programmer at `endpoint` within `kProgrammerInfoTimeLimit`; a
/// failed run gives the translated tool error, a stopped one "读取烧录器信息超时（{seconds} 秒）".
/// A stock tool has no information block: refused before any run.
Result<ProgrammerInfo> read_programmer_info(std::string_view endpoint);

/// The programmer's facts for a check that needs them (whether its application firmware runs,
/// which version): the information block through the programmer's own tool build, the direct
/// link's facts (link_facts.hpp) with a stock tool.
Result<ProgrammerInfo> read_programmer_facts(const ProgrammerDevice& device);

/// The information block within `time_limit`, for runs on the command thread, which a hung
/// tool must not hold: "读取烧录器信息超时（{seconds} 秒）" when it is stopped.
Result<ProgrammerInfo> read_programmer_info_within(std::string_view endpoint, std::chrono::milliseconds time_limit);

/// Runs one extended parameter for `endpoint` within `kExtendedCommandTimeLimit` and answers
/// the whole output text; a failed run gives the translated tool error, a stopped one
/// "烧录器命令 {parameter} 超时（{seconds} 秒）", a cancelled one (`cancel` set) "CANCELLED". A
/// stock tool is refused before any run.
Result<std::string> run_programmer_extended_command(std::string_view endpoint, std::string_view parameter,
                                                    const std::atomic<bool>* cancel = nullptr);

}  // namespace pelk
