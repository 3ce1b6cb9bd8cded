#pragma once
// The machine-wide exclusive locks of a programmer, as the session sees them: the WinUSB
// interface's and a serial port's. One attempt without waiting, and a held lock that is
// released when it is destroyed.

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
/// "烧录器已被其他软件连接，请先断开另一软件中的设备。" (another process holds it),
/// "无法获取烧录器独占锁：{}" (the attempt failed otherwise).
using SessionLockAcquirer = std::function<Result<std::unique_ptr<HeldSessionLock>>()>;

/// The platform's lock of the WinUSB interface of 16C0:05DF.
Result<std::unique_ptr<HeldSessionLock>> acquire_platform_session_lock();

/// Tries the lock of one serial programmer once, without waiting; the errors are those above.
using PortLockAcquirer = std::function<Result<std::unique_ptr<HeldSessionLock>>(std::string_view endpoint)>;

/// The platform's lock of the serial programmer at `endpoint` (its port). It does not open the
/// port: the tool must still be able to.
Result<std::unique_ptr<HeldSessionLock>> acquire_platform_port_lock(std::string_view endpoint);

/// Names the calling thread (shown by debuggers and `ps -L`); failures are ignored.
void name_current_thread(std::string_view name);

}  // namespace pelk
