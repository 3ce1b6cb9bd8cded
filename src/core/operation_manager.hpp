#pragma once
// One device operation at a time, with a cancel request the running work may act on.
//
// Threads: begin/finish run on the async pool, the cancel request on the command thread, the
// handle's flags are read and cleared on blocking-pool threads. One mutex guards the active
// operation; nothing else is done while it is held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.hpp"

namespace pelk {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

/// The worker's view of its operation: second references to the operation's two flags.
struct OperationHandle {
  SharedFlag cancel;
  SharedFlag cancellable;

  bool is_cancel_requested() const { return cancel->load(); }
  bool is_cancellable() const { return cancellable->load(); }
  /// From here on cancel requests answer false and are no longer acted on.
  void clear_cancellable() const { cancellable->store(false); }
};

struct BegunOperation {
  OperationHandle handle;
  std::uint64_t id;
};

inline constexpr const char* kOperationBusy = "已有设备操作正在运行";
inline constexpr const char* kOperationStateUnavailable = "操作状态不可用";

class OperationManager {
 public:
  /// Starts the one device operation, or fails with "已有设备操作正在运行" /
  /// "操作状态不可用". A refused begin uses no id.
  Result<BegunOperation> begin_operation();

  /// Ends the operation with this id; any other id changes nothing.
  void finish_operation(std::uint64_t id);

  /// Sets the cancel flag of a running, cancellable operation; answers whether it did.
  bool request_cancel();

  /// Whether an operation runs and, if one does, whether a cancel request would reach it now;
  /// none while nothing runs.
  std::optional<bool> running_cancellable();

  /// Marks the state unusable, as after a thread left the locked section abnormally.
  void poison();

 private:
  struct ActiveOperation {
    SharedFlag cancel;
    SharedFlag cancellable;
    std::uint64_t id;
  };

  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<ActiveOperation> active_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace pelk
