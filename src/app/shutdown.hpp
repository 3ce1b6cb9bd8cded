#pragma once
// How a host ends its work before the process exits, the same for the desktop (its window
// closed, or a termination request) and the headless host (a termination request): the
// running device operation and any download are asked to stop, every tool child still running
// is ended and no new one starts, and then the pools are joined, so that no tool outlives the
// process and every lock and temporary folder is released by its owner.
//
// Threads: stop_all_work may be called from any thread, also more than once;
// end_all_work from the thread that owns the executors, once.

#include "core/app_state.hpp"
#include "core/executors.hpp"

namespace pelk {

/// Asks the running work to stop and ends every tool child at once; returns without waiting.
void stop_all_work(ManagedStates& states);

/// stop_all_work, then waits until every worker has returned.
void end_all_work(ManagedStates& states, Executors& executors);

}  // namespace pelk
