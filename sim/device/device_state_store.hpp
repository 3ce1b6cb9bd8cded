#pragma once
// Where the device simulator keeps the programmer and the chip: the shared state file (so the
// tool simulator sees the same chip) or, for in-process tests, memory.
//
// Threads: a store is used by one engine at a time; MemoryStateStore also guards itself with
// a mutex so that a test thread may look at the state while a link thread drives the engine.

#include <filesystem>
#include <functional>
#include <mutex>

#include "common/result.hpp"
#include "sim/common/sim_state.hpp"

namespace pelk::sim::device {

class DeviceStateStore {
 public:
  virtual ~DeviceStateStore() = default;
  /// The current state.
  virtual Result<SimState> load() = 0;
  /// Applies `change` to the current state as one step and returns the new state.
  virtual Result<SimState> update(const std::function<void(SimState&)>& change) = 0;
};

/// The shared state file (sim/common/sim_state.hpp): every update is a locked
/// load-modify-save, so the tool simulator's writes are never lost.
class FileStateStore final : public DeviceStateStore {
 public:
  explicit FileStateStore(std::filesystem::path file) : file_(std::move(file)) {}
  Result<SimState> load() override;
  Result<SimState> update(const std::function<void(SimState&)>& change) override;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

/// A state held in memory, for tests that need no file.
class MemoryStateStore final : public DeviceStateStore {
 public:
  explicit MemoryStateStore(SimState state) : state_(std::move(state)) {}
  Result<SimState> load() override;
  Result<SimState> update(const std::function<void(SimState&)>& change) override;

 private:
  std::mutex mutex_;
  SimState state_;
};

}  // namespace pelk::sim::device
