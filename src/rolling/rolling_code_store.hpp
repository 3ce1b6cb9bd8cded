#pragma once
// "rolling-code.json" in the application data directory: every rolling-code profile and the
// one pending allocation. The one reader and the one writer of that file.
//
// Reading: a missing file (or one that is no regular file) is the empty state; the chip
// references of the profiles and of the pending allocation come back as catalog ids. A
// damaged file is an error and stays as it is: nothing here writes over a file it could not
// read, and every writer of the state reads it first.
// Writing: pretty JSON into a flushed temporary file beside the target, moved over it in one
// rename and the folder flushed, so readers in other instances see the old or the new file,
// never a part; a failed write leaves the old file and no temporary file.
//
// Threads: no state of its own. Callers hold the rolling-code store's mutex around every
// load-modify-save, and the edit guard (rolling_code_lifecycle.hpp).

#include <cstddef>
#include <filesystem>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "rolling/rolling_code_state_record.hpp"
#include "rolling/task_access.hpp"

namespace pelk {

inline constexpr const char* kRollingCodeStateFileName = "rolling-code.json";

/// The largest state written: thousands of profiles take a few MB.
inline constexpr std::size_t kMaxRollingCodeStateBytes = 16u * 1024u * 1024u;
inline constexpr const char* kRollingCodeStateTooLarge = "滚码状态超过 16 MB 限制，未保存";

/// The path of "rolling-code.json"; the application data directory is created when missing.
/// "无法定位应用数据目录：{}" / "无法创建应用数据目录：{}".
Result<std::filesystem::path> rolling_code_state_path(const AppHandle* app);

/// The state in the file; a path that names no regular file gives the empty state (nothing
/// is created). Failures: "读取滚码状态失败：{}", "滚码状态文件损坏：{}" (the reader's text),
/// "滚码状态 schemaVersion 必须为 1".
Result<RollingCodeState> load_rolling_code_state_file(const std::filesystem::path& path);

/// load_rolling_code_state_file between two fingerprints (load_tracked): the file is
/// remembered on success; TASK_REFRESH_REQUIRED when it changed while it was read.
Result<RollingCodeState> load_rolling_code_state_tracked(TaskEditGuard& guard, const std::filesystem::path& path);

/// Replaces the file with the state as pretty JSON (the parent folder is created when
/// missing). Failures: "滚码状态文件路径无效", "无法创建应用数据目录：{}",
/// kRollingCodeStateTooLarge (nothing is written),
/// "创建滚码状态临时文件失败：{}", "写入滚码状态失败：{}", "同步滚码状态失败：{}",
/// "原子替换滚码状态失败：{}".
Status save_rolling_code_state_file(const std::filesystem::path& path, const RollingCodeState& state);

/// A change of the state written by a holder of the edit guard: write permission and the
/// remembered fingerprints checked first, the new file remembered after, so that this
/// instance's own write never looks like a change by someone else.
Status save_rolling_code_state_tracked(TaskEditGuard& guard, const std::filesystem::path& path,
                                       const RollingCodeState& state);

/// The state as a command result: schemaVersion, profiles, and pending only when present.
Json serialize_rolling_code_state(const RollingCodeState& state);

}  // namespace pelk
