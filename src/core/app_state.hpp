#pragma once
// The managed states every command may name, created once at start-up in this order:
// OperationManager, RollingCodeStore, TaskEditStore.

#include <memory>

#include "common/breakable_lock.hpp"
#include "core/operation_manager.hpp"

namespace pelk {

/// Serialises every load-modify-save of the rolling-code store; holds no data. A failure that
/// escaped while it was held marks it broken, and every later user is then refused.
struct RollingCodeStore : BreakableMutex {};

class TaskEditStore;  // defined by the task workspace, which creates it before any command runs

struct ManagedStates {
  OperationManager manager;
  RollingCodeStore rolling_store;
  std::shared_ptr<TaskEditStore> edits;
};

}  // namespace pelk
