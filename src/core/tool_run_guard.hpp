#pragma once
// Tool runs of synchronous commands (outside the device-operation protocol) hold the one
// device operation while the tool runs, so that two tool processes never drive one
// programmer at once: such a run fails with "已有设备操作正在运行" while a device operation
// runs, and a device command started meanwhile is refused the same way.
//
// Threads: the calling (command) thread; the guard is the OperationManager's own lock.

#include <cstdint>
#include <utility>

#include "common/result.hpp"
#include "core/operation_manager.hpp"

namespace pelk {

/// Runs `run` (returning a Result) as a short, not cancellable device operation; the slot is
/// given back however `run` ends.
template <typename Run>
auto run_tool_outside_operation(OperationManager& manager, Run&& run) -> decltype(run()) {
  auto begun = manager.begin_operation();
  if (!begun) return std::move(begun).take_error();
  begun->handle.clear_cancellable();
  struct Finish {
    OperationManager& manager;
    std::uint64_t id;
    ~Finish() { manager.finish_operation(id); }
  } finish{manager, begun->id};
  return std::forward<Run>(run)();
}

}  // namespace pelk
