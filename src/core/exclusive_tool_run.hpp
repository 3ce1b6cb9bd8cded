#pragma once
// Tool work that runs outside the device-operation protocol (on the command thread) yet must
// never run beside a device operation, so that two tool processes never drive one programmer
// at once: it holds the operation slot while it runs. While a device operation runs it is
// refused with "已有设备操作正在运行"; while it runs, a device operation is refused the same
// way, and a cancel request answers false (the work cannot be cancelled).
//
// Threads: any thread; the work runs on the caller's thread.

#include <cstdint>
#include <utility>

#include "common/result.hpp"
#include "core/operation_manager.hpp"

namespace pelk {

template <typename T, typename Work>
Result<T> run_exclusive_tool_work(OperationManager& manager, Work&& work) {
  auto begun = manager.begin_operation();
  if (!begun) return std::move(begun).take_error();
  begun->handle.clear_cancellable();
  struct Finish {
    OperationManager& manager;
    std::uint64_t id;
    ~Finish() { manager.finish_operation(id); }
  } finish{manager, begun->id};
  return std::forward<Work>(work)();
}

}  // namespace pelk
