/*
 * Runs the tool as a child process and watches it from a single loop until one of several ends is
 * reached. Reader threads put output into a queue; each pass drains it into the stall watch and
 * the owner's hook, then checks for a stop, a vanished programmer, a stall and an exit, in that
 * order. Ends found in the loop go through `finish`, except a failed state query.
 */
#include "programmer/watched_tool_run.hpp"

#include "programmer/session.hpp"
#include "programmer/tool_stall_watch.hpp"

namespace pelk {
namespace {

using Clock = std::chrono::steady_clock;

ToolRunOutcome failed(ToolRunEnd end, std::string error) { return ToolRunOutcome{end, std::nullopt, std::move(error)}; }

template <typename Hook, typename... Args>
void call(const Hook& hook, Args&&... args) {
  // Calling an empty std::function throws, so unset hooks are skipped here.
  if (hook) hook(std::forward<Args>(args)...);
}

}  // namespace

ToolRunOutcome run_watched_tool(const ToolLaunch& launch, std::string_view endpoint, const ToolRunWatch& watch,
                                const ToolRunHooks& hooks) {
  // A serial programmer that another instance holds is not driven from here; the claim is held
  // until the run returns.
  auto port = programmer_sessions().claim_port_for_run(endpoint);
  if (!port) return failed(ToolRunEnd::NotStarted, port.error());

  // Created before the child, so a failure here leaves no process to stop.
  auto queue = OutputQueue::create();
  if (!queue) return failed(ToolRunEnd::NotStarted, "无法启动 AVRDUDE：" + queue.error());
  auto child = ToolProcess::spawn(launch);
  if (!child) return failed(ToolRunEnd::NotStarted, "无法启动 AVRDUDE：" + child.error());
  ToolProcess& process = **child;
  call(hooks.spawned, process);

  OutputReaders readers;
  if (auto started = readers.start(process, *queue); !started) {
    (void)process.kill();
    (void)process.wait();
    return failed(ToolRunEnd::Broken, started.error());
  }

  PresenceWatch programmer(std::string(endpoint), watch.presence);
  ToolStallWatch progress(watch.stall_limit, Clock::now());
  call(hooks.watching);

  // Every end but a failed wait: the child stopped if it still runs, its readers joined and
  // what they left handed over.
  const auto finish = [&](ToolRunEnd end, std::optional<ToolExit> exit) {
    // The child is killed before the join below, because the readers run until its pipes close.
    // After Exited, try_wait has already delivered the exit state.
    if (end != ToolRunEnd::Exited) {
      (void)process.kill();
      auto waited = process.wait();
      if (end == ToolRunEnd::Stopped && waited) exit = *waited;
    }
    readers.join();
    // Only after the join is the queue final; popping earlier could miss the last chunks.
    for (const auto& message : (*queue)->pop_all()) call(hooks.output, message, false);
    return ToolRunOutcome{end, exit, {}};
  };

  for (;;) {
    // Drained before the checks, so output already waiting restarts the stall limit before
    // stalled() is asked.
    for (const auto& message : (*queue)->pop_all()) {
      progress.on_output(message.text, Clock::now());
      call(hooks.output, message, true);
    }
    call(hooks.tick);
    if (hooks.stop_requested && hooks.stop_requested()) return finish(ToolRunEnd::Stopped, std::nullopt);
    if (programmer.gone(Clock::now())) {
      auto outcome = finish(ToolRunEnd::ProgrammerGone, std::nullopt);
      // Released after `finish`, when the child has been killed and its readers joined.
      programmer_sessions().release_endpoint(endpoint);
      return outcome;
    }
    if (progress.stalled(Clock::now())) return finish(ToolRunEnd::Stalled, std::nullopt);
    auto state = process.try_wait();
    if (!state) {
      // Without a known child state the pipes may stay open, and a join could block forever.
      readers.detach();
      return failed(ToolRunEnd::Broken, "等待 AVRDUDE 失败：" + state.error());
    }
    if (*state) return finish(ToolRunEnd::Exited, *state);
    process.wait_for_exit_or((*queue)->wake(), watch.poll_period);
  }
}

}  // namespace pelk
