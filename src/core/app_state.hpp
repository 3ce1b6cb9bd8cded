#pragma once
// The managed states every command may name, created once at start-up in this order:
// OperationManager, RollingCodeStore, TaskEditStore.

#include <memory>
#include <mutex>

#include "core/operation_manager.hpp"

namespace pelk {

/// Serialises every load-modify-save of the rolling-code store; holds no data. `broken` is
/// set, under the mutex, when a failure escaped while the mutex was held: every later user is
/// then refused (RollingCodeStoreLock in rolling/rolling_code_lifecycle.hpp).
struct RollingCodeStore {
  std::mutex mutex;
  bool broken = false;
};

class TaskEditStore;  // defined by the task workspace, which creates it before any command runs

struct ManagedStates {
  OperationManager manager;
  RollingCodeStore rolling_store;
  std::shared_ptr<TaskEditStore> edits;
};

}  // namespace pelk
