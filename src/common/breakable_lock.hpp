#pragma once
// A mutex around the load-modify-save of a shared store that remembers a failed holder: a
// failure (exception) that unwinds through a held lock marks it broken, because the work it
// guarded may have stopped half way, and every later holder sees the mark and refuses to work.
// Any thread.

#include <exception>
#include <mutex>

namespace pelk {

struct BreakableMutex {
  std::mutex mutex;
  bool broken = false;  // written and read only while `mutex` is held
};

/// Holds the mutex for its life. Not movable: keep it on the stack of the body it guards.
class BreakableLock {
 public:
  explicit BreakableLock(BreakableMutex& mutex)
      : mutex_(mutex), lock_(mutex.mutex), exceptions_(std::uncaught_exceptions()) {}
  BreakableLock(const BreakableLock&) = delete;
  BreakableLock& operator=(const BreakableLock&) = delete;
  ~BreakableLock() {
    if (std::uncaught_exceptions() > exceptions_) mutex_.broken = true;
  }

  /// True when an earlier holder failed while holding it.
  bool broken() const { return mutex_.broken; }

 private:
  BreakableMutex& mutex_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

}  // namespace pelk
