#pragma once
// The managed states every command may name, created once at start-up in this order:
// OperationManager, RollingCodeStore, TaskEditStore.

#include <mutex>

#include "core/operation_manager.hpp"

namespace pelk {

/// Serialises every load-modify-save of the rolling-code store; holds no data.
struct RollingCodeStore {
  std::mutex mutex;
};

class TaskEditStore;  // owned by the task workspace; attached when that subsystem is present

struct ManagedStates {
  OperationManager manager;
  RollingCodeStore rolling_store;
  TaskEditStore* edits = nullptr;
};

}  // namespace pelk
