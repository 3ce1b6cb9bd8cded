/*
 * Ends work in two stages: stop requests first, then the wait for the worker pools.
 */
#include "app/shutdown.hpp"

#include "core/process_flags.hpp"
#include "programmer/tool_process.hpp"

namespace pelk {

void stop_all_work(ManagedStates& states) {
  (void)states.manager.request_cancel();
  update_cancel_flag().store(true);
  stop_every_tool_process();
}

void end_all_work(ManagedStates& states, Executors& executors) {
  // Must precede the join, which would otherwise wait for work that nobody has asked to stop.
  stop_all_work(states);
  executors.join();
}

}  // namespace pelk
