#pragma once
// run_device_operation: begin the one device operation, run its worker on the blocking pool,
// wait for it, finish the operation on every path.

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "core/executors.hpp"
#include "core/operation_manager.hpp"

namespace pelk {

inline constexpr const char* kBackgroundOperationFailed = "后台操作异常：";

/// Runs `work` on the blocking pool and waits for it. An exception that escapes the work is
/// turned into `failure_prefix` followed by its description.
template <typename T, typename Work>
Result<T> run_blocking_and_wait(Executors& executors, Work&& work, const char* failure_prefix) {
  // The promise is shared so that it outlives a waiter that wakes before set_value returns.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  executors.run_blocking([promise, &work, failure_prefix] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(fail(std::string(failure_prefix) + e.what()));
    } catch (...) {
      promise->set_value(fail(std::string(failure_prefix) + "worker ended abnormally"));
    }
  });
  return future.get();
}

/// The worker takes the operation's handle and returns Result<T>.
template <typename T, typename Worker>
Result<T> run_device_operation(OperationManager& manager, Executors& executors, Worker worker) {
  auto begun = manager.begin_operation();
  if (!begun) return std::move(begun).take_error();
  OperationHandle handle = begun->handle;
  auto outcome = run_blocking_and_wait<T>(
      executors, [&worker, &handle]() -> Result<T> { return worker(handle); },
      kBackgroundOperationFailed);
  manager.finish_operation(begun->id);
  return outcome;
}

}  // namespace pelk
