#pragma once
// The rolling-code steps of a programming run against "rolling-code.json": the next value of
// the referenced profile planned on the request's regions, reserved as the store's pending
// allocation before the tool starts, and settled by the run's outcome after it ends.
//
// Threads: one object serves one programming run, on its worker thread, while the worker
// holds the rolling-code store's mutex and the task edit guard it was made with; both outlive
// the object.

#include <filesystem>
#include <optional>
#include <vector>

#include "common/clock.hpp"
#include "operations/program_rolling_code.hpp"
#include "rolling/rolling_code_records.hpp"
#include "rolling/rolling_code_state_record.hpp"
#include "rolling/task_access.hpp"

namespace pelk {

inline constexpr const char* kRollingPendingExists = "存在结果未确认的滚码，请先处理后再烧录";
inline constexpr const char* kRollingNoProfile = "当前器件没有滚码配置";
inline constexpr const char* kRollingProfileChanged = "滚码配置已变化，请刷新后重试";
inline constexpr const char* kRollingConflictUnconfirmed = "滚码地址将覆盖固件数据，需要确认后继续";
inline constexpr const char* kRollingFlashNeedsErase = "Flash 滚码两阶段写入必须启用“写入前擦除”";

/// The programming run's rolling code, kept in the store at `state_path`.
class StoredProgramRollingCode final : public ProgramRollingCode {
 public:
  /// `reference` is the request's reference as read at argument extraction; without one the
  /// run never calls this object. `guard` is the held edit guard of the worker.
  StoredProgramRollingCode(std::optional<RollingCodeReference> reference, std::filesystem::path state_path,
                           TaskEditGuard& guard, const Clock& clock = system_clock());

  /// Loads the state; refuses a pending value, a missing or changed profile and an
  /// unconfirmed or unexpected conflict token; plans one value, takes it, and lays it into
  /// "<memory>-rolling-code.hex" of `temp_dir` (flash only with an erase). Keeps the state
  /// with the profile stored under its id and the value pending, unsaved.
  Result<Json> plan(const CatalogIndexEntry& entry, const FirmwareActionRequest& request,
                    std::vector<PreparedRegion>& prepared, const std::filesystem::path& temp_dir) override;

  /// Write permission, the state saved, the file's fingerprint remembered.
  Status record_reservation() override;

  /// The pending value counted, released or left, and the change saved.
  Status settle(ProgramRunOutcome outcome) override;

 private:
  Status check_profile(const RollingCodeProfile& profile, const FirmwareActionRequest& request) const;

  std::optional<RollingCodeReference> reference_;
  std::filesystem::path state_path_;
  TaskEditGuard& guard_;
  const Clock& clock_;
  std::optional<RollingCodeState> state_;  // loaded by plan, with the reservation in it
};

/// The file of a programming run's rolling-code image: "<memory>-rolling-code.hex".
std::filesystem::path rolling_code_image_path(const std::filesystem::path& temp_dir, std::string_view memory);

/// The runner's failure kind that the settlement takes for an outcome; none for success.
std::optional<AvrdudeRunErrorKind> settlement_failure_kind(ProgramRunOutcome outcome);

}  // namespace pelk
