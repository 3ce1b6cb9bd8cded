#pragma once
// The life of a rolling-code value after the programming run has reserved it as the one
// pending allocation: settled from the run's outcome (counted, released for reuse, or left
// for the user), or by the user's decision; and the saving of profiles with their revision
// and counter rules. Everything that changes "rolling-code.json" apart from the reservation.
//
// Threads: the command functions block their thread on two locks, always in this order: the
// rolling-code store's mutex, then the task edit guard; both are held to the end of the call.
// The programming run holds both over its whole tool run, so these calls wait for it.
// apply_pending_resolution and rolling_code_profile_settings_differ are pure.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "core/app_state.hpp"
#include "programmer/tool_runner.hpp"
#include "rolling/rolling_code_records.hpp"
#include "rolling/rolling_code_state_record.hpp"
#include "rolling/task_access.hpp"

namespace pelk {

inline constexpr const char* kRollingCodeStoreUnavailable = "滚码状态锁不可用";
inline constexpr const char* kRollingCodeResetRequired = "ROLLING_CODE_RESET_REQUIRED";

/// The locked RollingCodeStore; when `broken()`, the caller answers kRollingCodeStoreUnavailable
/// and does nothing.
using RollingCodeStoreLock = BreakableLock;

/// What the rolling-code commands work on: the process's two managed states, the application
/// (its data directory holds "rolling-code.json") and the clock that stamps `updatedAt`.
struct RollingCodeStores {
  RollingCodeStore& store;
  TaskEditStore& edits;
  const AppHandle* app;
  const Clock& clock;
};

/// The stored state for the front end; read-only instances load too (no write permission).
Result<RollingCodeState> load_rolling_code_state(const RollingCodeStores& stores);

/// Creates or changes a profile and answers it as stored. Refused while the profile has a
/// pending value, for a stale revision on the same chip (TASK_REFRESH_REQUIRED), and with
/// kRollingCodeResetRequired when a used sequence would change without `reset_counter`.
/// The stored count wins over the submitted one unless the chip changed or the count is reset.
Result<RollingCodeProfile> save_rolling_code_profile(const RollingCodeStores& stores, RollingCodeProfile profile,
                                                     bool reset_counter);

/// The user's decision on the pending value of `profile_id`: "used" counts it, "reuse"
/// releases it (exact texts, else "未决滚码处理方式无效"). Answers the new state.
Result<RollingCodeState> resolve_rolling_code_pending(const RollingCodeStores& stores, std::string_view profile_id,
                                                      std::string_view resolution);

/// Settles the pending value in memory: counted as used (usedCount + 1, `updatedAt` from
/// `clock`) or not, and removed. Failures leave the state unchanged: "没有匹配的未决滚码",
/// "未决滚码对应的配置不存在", "未决滚码对应的配置已变化", "滚码序列已耗尽" and the decimal
/// texts' own messages.
Status apply_pending_resolution(RollingCodeState& state, bool count_as_used, const Clock& clock);

/// Whether the values a sequence produces would change: startValue, increment, the encoding
/// (variant and every member) or picFlashMode. Everything else is ignored.
bool rolling_code_profile_settings_differ(const RollingCodeProfile& stored, const RollingCodeProfile& submitted);

/// After the programming run, with the rolling-code mutex and the held edit guard still
/// taken, and `state` the one saved with the pending value before the run: `failure` none
/// (success) counts the value; NotStarted releases it; Failed counts it unless the profile
/// keeps its value on failure; Interrupted changes nothing and the pending value stays for
/// the user. A change is written (write permission checked, the file remembered).
Status settle_program_rolling_code(RollingCodeState& state, std::optional<AvrdudeRunErrorKind> failure,
                                   TaskEditGuard& guard, const std::filesystem::path& path,
                                   const Clock& clock = system_clock());

/// The same with the run's result.
Status settle_program_rolling_code(RollingCodeState& state, const AvrdudeRunResult& run, TaskEditGuard& guard,
                                   const std::filesystem::path& path, const Clock& clock = system_clock());

}  // namespace pelk
