#pragma once
// Reading "rolling-code.json" for the workspace refresh: the document's frame (schemaVersion 1,
// the profiles by id, the optional pending allocation) with the chip references of the
// profiles and of the pending allocation normalised to catalog ids. The profiles and the
// pending record are carried as the JSON values found.
//
// Threads: no state; callers hold the rolling-code store's mutex and the edit guard.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "rolling/task_access.hpp"

namespace pelk {

inline constexpr const char* kRollingCodeStateFileName = "rolling-code.json";

struct RollingCodeStateDocument {
  std::uint8_t schema_version = 1;
  std::map<std::string, Json> profiles;
  std::optional<Json> pending;
};

/// The path of "rolling-code.json"; the application data directory is created when missing.
Result<std::filesystem::path> rolling_code_state_path(const AppHandle* app);

/// The state of the file; a path that is no regular file gives the empty state. Failures:
/// "读取滚码状态失败：{}", "滚码状态文件损坏：{}", "滚码状态 schemaVersion 必须为 1".
Result<RollingCodeStateDocument> load_rolling_code_state_file(const std::filesystem::path& path);

/// load_rolling_code_state_file between two fingerprints (load_tracked), remembering the file.
Result<RollingCodeStateDocument> load_rolling_code_state_tracked(TaskEditGuard& guard,
                                                                 const std::filesystem::path& path);

/// The state as a command result: schemaVersion, profiles, and pending only when present.
Json serialize_rolling_code_state(const RollingCodeStateDocument& state);

}  // namespace pelk
