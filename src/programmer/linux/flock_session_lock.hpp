#pragma once
// The exclusive WinUSB lock on Linux: flock(LOCK_EX | LOCK_NB) on a per-user lock file. The
// kernel drops the lock when its holder ends, however it ends, so a crashed holder never
// blocks the next one.

#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "programmer/session_lock.hpp"

namespace pelk {

/// "$XDG_RUNTIME_DIR/Kestrune.PelkProgrammer.WinUSB.16C0.05DF.lock", or, without a runtime
/// directory, "/tmp/Kestrune.PelkProgrammer.WinUSB.16C0.05DF-<uid>.lock".
std::filesystem::path session_lock_path();

/// One attempt on the lock file at `path` without waiting.
Result<std::unique_ptr<HeldSessionLock>> acquire_flock_session_lock(const std::filesystem::path& path);

}  // namespace pelk
