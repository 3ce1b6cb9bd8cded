#include "rolling/rolling_code_store.hpp"

#include <string>
#include <system_error>

#include "catalog/catalog_lookup.hpp"
#include "common/file_io.hpp"
#include "common/json_write.hpp"
#include "common/os_error.hpp"
#include "rolling/task_store.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

const AtomicWriteTexts kStateWriteTexts{"创建滚码状态临时文件失败：", "写入滚码状态失败：",
                                        "同步滚码状态失败：", "原子替换滚码状态失败："};

/// Whether the state is read from the file: false for a missing path or one that names no
/// regular file (a directory, a socket...), which both read as the empty state. A path that
/// cannot be looked at is an error, not an empty state: a save would otherwise replace a file
/// that was only unreadable for the moment.
Result<bool> names_regular_file(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) return fail("读取滚码状态失败：" + os_error_text(error));
  return status.type() == fs::file_type::regular;
}

/// A chip reference the catalog knows becomes its catalog id; any other stays as it is.
void normalise_chip_id(std::string& chip_id) {
  if (const CatalogIndexEntry* entry = resolve_device_entry(chip_id)) chip_id = entry->id;
}

}  // namespace

Result<fs::path> rolling_code_state_path(const AppHandle* app) {
  return app_data_file_path(app, kRollingCodeStateFileName);
}

Result<RollingCodeState> load_rolling_code_state_file(const fs::path& path) {
  auto present = names_regular_file(path);
  if (!present) return std::move(present).take_error();
  if (!*present) return RollingCodeState{};
  auto text = read_text_file(path);
  if (!text) return fail("读取滚码状态失败：" + text.error());
  auto state = read_rolling_code_state_text(*text);
  if (!state) return fail("滚码状态文件损坏：" + state.error());
  if (state->schema_version != 1) return fail("滚码状态 schemaVersion 必须为 1");
  for (auto& [id, profile] : state->profiles) normalise_chip_id(profile.chip_id);
  if (state->pending) normalise_chip_id(state->pending->chip_id);
  return state;
}

Result<RollingCodeState> load_rolling_code_state_tracked(TaskEditGuard& guard, const fs::path& path) {
  return load_tracked<RollingCodeState>(guard, path, load_rolling_code_state_file);
}

Status save_rolling_code_state_file(const fs::path& path, const RollingCodeState& state) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return fail("滚码状态文件路径无效");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("无法创建应用数据目录：" + os_error_text(error));
  // The writer does not fail: bytes that are no UTF-8 would be written as U+FFFD.
  const std::string text = json_write::pretty(rolling_code_state_json(state));
  if (text.size() > kMaxRollingCodeStateBytes) return fail(kRollingCodeStateTooLarge);
  return write_file_atomically(path, text, kStateWriteTexts);
}

Status save_rolling_code_state_tracked(TaskEditGuard& guard, const fs::path& path, const RollingCodeState& state) {
  PELK_TRY_STATUS(require_task_write(guard));
  PELK_TRY_STATUS(save_rolling_code_state_file(path, state));
  return remember_task_fingerprint(guard, path);
}

Json serialize_rolling_code_state(const RollingCodeState& state) { return rolling_code_state_json(state); }

}  // namespace pelk
