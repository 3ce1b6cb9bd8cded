#pragma once
// The machine-wide exclusive lock of the WinUSB interface, as the session sees it: one
// attempt without waiting, and a held lock that is released when it is destroyed.

#include <functional>
#include <memory>
#include <string_view>

#include "common/result.hpp"

namespace pelk {

/// A held exclusive lock; destroying it releases the lock.
class HeldSessionLock {
 public:
  virtual ~HeldSessionLock() = default;
};

/// Tries the lock once. Errors: "无法创建烧录器独占锁：{}" (the lock cannot be created),
/// "烧录器已被其他软件连接，请先断开另一软件中的设备" (another process holds it),
/// "无法获取烧录器独占锁：{}" (the attempt failed otherwise).
using SessionLockAcquirer = std::function<Result<std::unique_ptr<HeldSessionLock>>()>;

/// The platform's lock of the WinUSB interface of 16C0:05DF.
Result<std::unique_ptr<HeldSessionLock>> acquire_platform_session_lock();

/// Names the calling thread (shown by debuggers and `ps -L`); failures are ignored.
void name_current_thread(std::string_view name);

}  // namespace pelk
