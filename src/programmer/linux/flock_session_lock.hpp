#pragma once
// The exclusive programmer locks on Linux: flock(LOCK_EX | LOCK_NB) on a per-user lock file,
// one for the WinUSB interface and one per serial port. The kernel drops the lock when its
// holder ends, however it ends, so a crashed holder never blocks the next one.

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "programmer/session_lock.hpp"

namespace pelk {

/// "$XDG_RUNTIME_DIR/Kestrune.PelkProgrammer.WinUSB.16C0.05DF.lock", or, without a runtime
/// directory, "/tmp/Kestrune.PelkProgrammer.WinUSB.16C0.05DF-<uid>.lock".
std::filesystem::path session_lock_path();

/// The lock file of the serial programmer at `endpoint` in the same folder:
/// "Kestrune.PelkProgrammer.Serial.<port>.lock", the port being the device file's resolved path
/// with every character but letters, digits, '.', '-' and '_' written as '_'
/// ("/dev/ttyACM0" -> "_dev_ttyACM0"), so every name of one port locks the same file.
std::filesystem::path port_lock_path(std::string_view endpoint);

/// One attempt on the lock file at `path` without waiting.
Result<std::unique_ptr<HeldSessionLock>> acquire_flock_session_lock(const std::filesystem::path& path);

}  // namespace pelk
