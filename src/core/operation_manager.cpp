/*
 * Keeps at most one active operation under a mutex and shares its two flags with the worker's
 * handle. A cancel request sets a flag the worker has to poll; the slot stays taken until
 * finish_operation gets the matching id.
 */
#include "core/operation_manager.hpp"

namespace pelk {

Result<BegunOperation> OperationManager::begin_operation() {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(kOperationStateUnavailable);
  if (active_) return fail(kOperationBusy);
  // Taken after both refusals, so a refused begin leaves the counter alone.
  const std::uint64_t id = next_id_.fetch_add(1);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto cancellable = std::make_shared<std::atomic<bool>>(true);
  active_ = ActiveOperation{cancel, cancellable, id};
  return BegunOperation{OperationHandle{std::move(cancel), std::move(cancellable)}, id};
}

void OperationManager::finish_operation(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  // A late finish with id 1 cannot end operation 2.
  if (active_ && active_->id == id) active_.reset();
}

bool OperationManager::request_cancel() {
  std::lock_guard lock(mutex_);
  if (poisoned_ || !active_) return false;
  if (!active_->cancellable->load()) return false;
  active_->cancel->store(true);
  return true;
}

std::optional<bool> OperationManager::running_cancellable() {
  std::lock_guard lock(mutex_);
  if (poisoned_ || !active_) return std::nullopt;
  return active_->cancellable->load();
}

void OperationManager::poison() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

}  // namespace pelk
