/*
 * Backs the engine's state with either the sim_state file functions or a mutex-guarded member that
 * is handed out by copy.
 */
#include "sim/device/device_state_store.hpp"

namespace pelk::sim::device {

Result<SimState> FileStateStore::load() { return load_sim_state(file_); }

Result<SimState> FileStateStore::update(const std::function<void(SimState&)>& change) {
  return update_sim_state(file_, change);
}

Result<SimState> MemoryStateStore::load() {
  std::lock_guard lock(mutex_);
  return state_;
}

Result<SimState> MemoryStateStore::update(const std::function<void(SimState&)>& change) {
  std::lock_guard lock(mutex_);
  // Runs under the lock, so `change` must not call back into this store: std::mutex is not
  // recursive.
  change(state_);
  return state_;
}

}  // namespace pelk::sim::device
