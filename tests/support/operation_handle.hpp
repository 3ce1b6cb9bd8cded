#pragma once
// Test helper: the handle of a device operation as it begins, not asked to cancel and still
// cancellable, for calling a worker directly.

#include <atomic>
#include <memory>

#include "core/operation_manager.hpp"

namespace pelk::testing_support {

inline OperationHandle fresh_operation_handle() {
  return OperationHandle{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(true)};
}

}  // namespace pelk::testing_support
