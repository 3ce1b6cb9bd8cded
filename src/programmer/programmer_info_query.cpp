#include "programmer/programmer_info_query.hpp"

#include <algorithm>
#include <thread>

#include "core/process_flags.hpp"
#include "programmer/command_line.hpp"
#include "programmer/command_line_display.hpp"
#include "programmer/link_facts.hpp"
#include "programmer/output_decoding.hpp"
#include "programmer/port_claim.hpp"
#include "programmer/session.hpp"
#include "programmer/tool_build.hpp"
#include "programmer/tool_errors.hpp"
#include "programmer/tool_output.hpp"
#include "programmer/tool_process.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

// Reads a pipe to its end (a read error ends it too).
std::string read_all(std::unique_ptr<ToolPipe> pipe) {
  std::string bytes;
  if (!pipe) return bytes;
  char buffer[4096];
  while (true) {
    const auto count = pipe->read(buffer, sizeof buffer);
    if (count <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

enum class WaitEnd { Exited, TimedOut, Cancelled };

// How often a run that watches a cancel flag looks at it while the tool is quiet.
constexpr std::chrono::milliseconds kCancelPollPeriod{25};

// Waits for the child to end, for its time limit or for its cancel flag, whichever is first.
// Without either it returns at once and the caller's wait blocks until the child ends.
WaitEnd wait_within(ToolProcess& process, const ToolRunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  if (!limits.time_limit && limits.cancel == nullptr) return WaitEnd::Exited;
  auto wake = WakeSignal::create();  // never notified: the wait ends by exit or time
  const bool limited = limits.time_limit.has_value();
  const auto deadline = Clock::now() + limits.time_limit.value_or(std::chrono::milliseconds(0));
  while (true) {
    auto ended = process.try_wait();
    if (!ended || *ended) return WaitEnd::Exited;  // a failed look is left to the final wait
    if (limits.cancel != nullptr && limits.cancel->load()) return WaitEnd::Cancelled;
    const auto now = Clock::now();
    if (limited && now >= deadline) return WaitEnd::TimedOut;
    auto step = limited ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) : kCancelPollPeriod;
    if (limits.cancel != nullptr) step = std::min(step, kCancelPollPeriod);
    step = std::max(step, std::chrono::milliseconds(1));
    if (wake) {
      (*wake)->clear();
      process.wait_for_exit_or(**wake, step);
    } else {
      std::this_thread::sleep_for(std::min(step, std::chrono::milliseconds(20)));
    }
  }
}

std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

void push_info_verbosity_flags(std::vector<std::string>& args, std::uint8_t verbosity) {
  push_verbosity_flags(args, std::max<std::uint8_t>(verbosity, 1));
}

std::vector<std::string> build_appinfo_args(std::string_view endpoint) {
  std::vector<std::string> args{"-C", avrdude_conf_path(), "-c", "stk500icsp", "-P", std::string(endpoint),
                                "-x", "appinfo"};
  push_info_verbosity_flags(args, avrdude_verbosity().load());
  return args;
}

Result<ToolCompletion> run_tool_to_completion(std::string_view label, const std::vector<std::string>& args,
                                              ToolRunLimits limits) {
  return run_program_to_completion(avrdude_runtime_paths().avrdude_exe, label, args, limits);
}

Result<ToolCompletion> run_program_to_completion(const std::filesystem::path& program, std::string_view label,
                                                 const std::vector<std::string>& args, ToolRunLimits limits) {
  // A serial programmer that another instance holds is not driven from here.
  auto port = claim_port_for_tool(args);
  if (!port) return std::move(port).take_error();
  emit_avrdude_command(label, args);
  ToolLaunch launch{.program = program, .args = args, .environment = {}};
  if (winusb_session_owner().load()) launch.environment.emplace_back(winusb_session_owner_variable, "1");
  auto process = ToolProcess::spawn(launch);
  if (!process) return fail("无法启动 AVRDUDE：" + process.error());

  // Both pipes are drained at once so that a child filling one of them never stalls.
  std::string stderr_bytes;
  std::string stdout_bytes;
  std::thread stderr_reader([pipe = (*process)->take_stderr(), &stderr_bytes]() mutable {
    stderr_bytes = read_all(std::move(pipe));
  });
  std::thread stdout_reader([pipe = (*process)->take_stdout(), &stdout_bytes]() mutable {
    stdout_bytes = read_all(std::move(pipe));
  });
  const WaitEnd end = wait_within(**process, limits);
  // A stop ends the whole process group, so the pipes reach their end and the readers return.
  if (end != WaitEnd::Exited) (void)(*process)->kill();
  auto exit = (*process)->wait();
  stdout_reader.join();
  stderr_reader.join();

  collect_tool_output(label, stdout_bytes, stderr_bytes);
  ToolCompletion completion;
  completion.output = decode_tool_output(stdout_bytes) + "\n" + decode_tool_output(stderr_bytes);
  // A wait that fails leaves no exit status; the run then counts as failed, and so does a run
  // that went on without the extended parameters it was given.
  completion.exit_code = exit ? exit->exit_code : -1;
  if (completion.exit_code == 0 && tool_ignored_extended_parameters(completion.output)) completion.exit_code = 1;
  completion.timed_out = end == WaitEnd::TimedOut;
  completion.cancelled = end == WaitEnd::Cancelled;
  return completion;
}

namespace {

Result<ProgrammerInfo> read_info(std::string_view endpoint, std::chrono::milliseconds time_limit) {
  if (is_stock_tool()) return fail(stock_tool_refusal("appinfo"));
  const std::string label = "读取烧录器信息 / 端点 " + std::string(endpoint);
  auto run = run_tool_to_completion(label, build_appinfo_args(endpoint), {.time_limit = time_limit});
  if (!run) return std::move(run).take_error();
  if (run->timed_out) return fail("读取烧录器信息超时（" + seconds_text(time_limit) + " 秒）");
  if (run->exit_code != 0) return fail(translate_tool_error(run->output, endpoint));
  return parse_programmer_info(run->output);
}

}  // namespace

Result<ProgrammerInfo> read_programmer_info(std::string_view endpoint) {
  return read_info(endpoint, kProgrammerInfoTimeLimit);
}

Result<ProgrammerInfo> read_programmer_info_within(std::string_view endpoint, std::chrono::milliseconds time_limit) {
  return read_info(endpoint, time_limit);
}

Result<ProgrammerInfo> read_programmer_facts(const ProgrammerDevice& device) {
  if (is_stock_tool()) return read_programmer_info_over_link(device);
  return read_programmer_info(device.endpoint);
}

Result<std::string> run_programmer_extended_command(std::string_view endpoint, std::string_view parameter,
                                                    const std::atomic<bool>* cancel) {
  if (is_stock_tool()) return fail(stock_tool_refusal(parameter));
  const std::string label = "离线任务 " + std::string(parameter) + " / 端点 " + std::string(endpoint);
  std::vector<std::string> args{"-C", avrdude_conf_path(), "-c", "stk500icsp", "-P", std::string(endpoint),
                                "-x", std::string(parameter)};
  auto run = run_tool_to_completion(label, args, {.time_limit = kExtendedCommandTimeLimit, .cancel = cancel});
  if (!run) return std::move(run).take_error();
  if (run->cancelled) return fail("CANCELLED");
  if (run->timed_out) {
    return fail("烧录器命令 " + std::string(parameter) + " 超时（" + seconds_text(kExtendedCommandTimeLimit) + " 秒）");
  }
  if (run->exit_code != 0) return fail(translate_tool_error(run->output, endpoint));
  return std::move(run->output);
}

}  // namespace pelk
