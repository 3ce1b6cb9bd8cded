/*
 * Loads and saves the task and project stores and the single files a user imports or exports, for
 * both kinds through the same helpers, which take their messages and document writer from a
 * constant table. A save checks the bounds of the entries, builds the document, checks its size,
 * parses it back and only then touches the disk. An export passes through the same save after
 * checks of its own. The migration joins both stores: it reads the old projects and saves them as
 * tasks, in a fixed order around the edit guard.
 */
#include "rolling/task_store.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/file_io.hpp"
#include "common/json_write.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "rolling/task_bounds.hpp"
#include "rolling/task_document.hpp"

namespace pelk {
namespace {

/// The messages of one kind of store.
struct StoreTexts {
  // Decides the written form: task_document_text lists the entries under `tasks`,
  // project_document_text under `projects`. The tables below are filled by position, so a new
  // field must be added at the same place in both.
  std::string (*document)(const std::vector<Json>&);
  const char* invalid_path;
  AtomicWriteTexts write;
  const char* entry_label;  // in front of a text that is too long
  const char* too_large;    // a document beyond kMaxTaskStoreBytes
};

const StoreTexts kTaskStore{task_document_text,
                            "任务文件路径无效",
                            {"创建任务临时文件失败：", "保存任务失败：", "同步任务失败：", "替换任务文件失败："},
                            "任务 ",
                            "任务存储超过 16 MB 限制，未保存"};
const StoreTexts kProjectStore{project_document_text,
                               "离线项目文件路径无效",
                               {"创建离线项目临时文件失败：", "保存离线项目失败：", "同步离线项目失败：",
                                "替换离线项目文件失败："},
                               "离线项目 ",
                               "离线项目存储超过 16 MB 限制，未保存"};

/// The messages of one kind of import and export.
struct FileTexts {
  const char* inspect;
  const char* not_a_file;
  const char* too_large;
  const char* read;
  const char* export_invalid;
  const char* export_missing_folder;
  // Refers to one of the two constants above, which live as long as the program; an export takes
  // its writer, entry label and write messages from there.
  const StoreTexts& store;
};

const FileTexts kTaskFile{"无法读取任务文件：",       "所选路径不是 Pelk Programmer 任务文件",
                          "任务文件超过 16 MB 限制", "读取任务失败：",
                          "任务导出路径无效",         "任务导出目录不存在",
                          kTaskStore};
const FileTexts kProjectFile{"无法读取离线项目文件：",       "所选路径不是离线项目文件",
                             "离线项目文件超过 16 MB 限制", "读取离线项目失败：",
                             "离线项目导出路径无效",         "离线项目导出目录不存在",
                             kProjectStore};

bool is_store_file(const std::filesystem::path& path) {
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined counts as no
  // store file, just like a missing one.
  return std::filesystem::is_regular_file(path, error);
}

/// The entries of a store file, none when it is no regular file.
Result<std::vector<Json>> load_store_file(const std::filesystem::path& path, const char* read_failure) {
  // A first start has no store yet, so a missing file is an empty list and not a failure. A file
  // that exists but cannot be read or parsed is reported, so that it is not mistaken for an empty
  // store.
  if (!is_store_file(path)) return std::vector<Json>{};
  auto text = read_text_file(path);
  if (!text) return fail(read_failure + text.error());
  return parse_task_document(*text);
}

/// Every member of every entry is bounded (task_bounds.hpp).
Status check_entry_bounds(const std::vector<Json>& entries, const StoreTexts& texts) {
  for (const Json& entry : entries) PELK_TRY_STATUS(check_task_bounds(entry, texts.entry_label));
  return ok_status();
}

/// The document of `entries`, refused with the reader's own text when reading it back would
/// fail: a save never writes what the next load refuses. The members of every entry and the
/// whole document (at most `max_bytes`) are bounded before anything is written.
Result<std::string> checked_document(const std::vector<Json>& entries, const StoreTexts& texts,
                                     std::uintmax_t max_bytes = kMaxTaskStoreBytes) {
  // Bounds come first, so that an oversized member is refused by its path before the whole
  // document is built.
  PELK_TRY_STATUS(check_entry_bounds(entries, texts));
  std::string document = texts.document(entries);
  if (document.size() > max_bytes) return fail(texts.too_large);
  // The parsed entries serve only as the verdict; the text built above is what gets returned.
  // Duplicate ids are not looked for here.
  auto read_back = parse_task_document(document);
  if (!read_back) return std::move(read_back).take_error();
  return document;
}

/// The largest document a save may write over `path`: the limit, or the store as it is when an
/// older store already holds more, so that such a store can still be edited and made smaller
/// but never grows.
std::uintmax_t store_size_allowed(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t current = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
  // With a store of 20 MiB the result is 20 MiB; with one of 3 MiB or none it is the limit of 16
  // MiB. The error must be tested before the size is used, because file_size returns the largest
  // uintmax_t when it fails, which would lift the limit.
  return error ? kMaxTaskStoreBytes : std::max<std::uintmax_t>(kMaxTaskStoreBytes, current);
}

Status save_store_file(const std::filesystem::path& path, const std::vector<Json>& entries,
                       const StoreTexts& texts) {
  // All checks on the entries run before the folder is created, so a refused save leaves the disk
  // as it was. The allowed size is taken from the file now at `path`, before it is replaced.
  auto checked = checked_document(entries, texts, store_size_allowed(path));
  if (!checked) return std::move(checked).take_error();
  const std::string& document = *checked;
  const auto folder = path.parent_path();
  // A bare file name such as "a.json" has an empty parent path and is refused, so a store is not
  // written relative to the working directory by mistake.
  if (folder.empty()) return fail(texts.invalid_path);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("无法创建任务目录：" + os_error_text(error));
  return write_file_atomically(path, document, texts.write);
}

Result<std::vector<Json>> load_chosen_file(const std::filesystem::path& path, const FileTexts& texts) {
  auto file = read_chosen_file(path, kMaxImportFileBytes);
  // The result holds either the error or the content. Open, NotRegular and TooLarge have their own
  // messages; Read leaves the switch for the general read failure below.
  if (const auto* error = std::get_if<ChosenFileError>(&file)) {
    switch (error->fault) {
      case ChosenFileFault::Open: return fail(texts.inspect + error->os_text);
      case ChosenFileFault::NotRegular: return fail(texts.not_a_file);
      case ChosenFileFault::TooLarge: return fail(texts.too_large);
      case ChosenFileFault::Read: break;
    }
    return fail(texts.read + error->os_text);
  }
  const std::string& text = std::get<ChosenFile>(file).content;
  // Checked before parsing, so that wrong encoding is reported as a read failure and not as a
  // damaged document.
  if (!text::is_valid_utf8(text)) return fail(std::string(texts.read) + "stream did not contain valid UTF-8");
  return parse_task_document(text);
}

Status save_chosen_file(const std::filesystem::path& path, const Json& entry, const FileTexts& texts) {
  const auto folder = path.parent_path();
  if (folder.empty() || !check_path_bytes(path)) return fail(texts.export_invalid);
  std::error_code error;
  // Unlike a store save, an export does not create its folder. A query that fails gives false as
  // well and ends in the same message.
  if (!std::filesystem::is_directory(folder, error)) return fail(texts.export_missing_folder);
  // Tests the entry on its own. The normalised copy in `alone` is dropped, so the file keeps the
  // `chipId` and `deviceName` that were passed in.
  auto alone = parse_task_document(json_write::compact(entry));
  if (!alone) return std::move(alone).take_error();
  // The size limit is lifted for this call so that the test below can answer with the message for
  // files instead of the one for stores.
  auto checked = checked_document({entry}, texts.store, std::numeric_limits<std::uintmax_t>::max());
  if (!checked) return std::move(checked).take_error();
  // An export is imported again only up to the import limit.
  if (checked->size() > kMaxImportFileBytes) return fail(texts.too_large);
  // Repeats the checks on the same entry and then writes. Import and store limits are both 16 MiB,
  // so a document that passed above is not refused for its size here.
  return save_store_file(path, {entry}, texts.store);
}

}  // namespace

Result<std::filesystem::path> app_data_file_path(const AppHandle* app, const char* file_name) {
  if (app == nullptr) return fail("无法定位应用数据目录：应用尚未启动");
  auto folder = app->app_data_dir();
  if (!folder) return fail("无法定位应用数据目录：" + folder.error());
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return fail("无法创建应用数据目录：" + os_error_text(error));
  // Only the folder is sure to exist now. The file may still be missing, which the store loaders
  // read as an empty list.
  return *folder / file_name;
}

Result<std::filesystem::path> program_tasks_path(const AppHandle* app) {
  return app_data_file_path(app, kProgramTasksFileName);
}

Result<std::filesystem::path> offline_projects_path(const AppHandle* app) {
  return app_data_file_path(app, kOfflineProjectsFileName);
}

Result<std::vector<Json>> load_program_tasks_file(const std::filesystem::path& path) {
  return load_store_file(path, "读取任务失败：");
}

Result<std::vector<Json>> load_program_tasks_tracked(TaskEditGuard& guard, const std::filesystem::path& path) {
  return load_tracked<std::vector<Json>>(guard, path, load_program_tasks_file);
}

Result<std::vector<Json>> load_offline_projects_file(const std::filesystem::path& path) {
  return load_store_file(path, "读取离线项目失败：");
}

Status save_program_tasks_file(const std::filesystem::path& path, const std::vector<Json>& entries) {
  return save_store_file(path, entries, kTaskStore);
}

Status save_offline_projects_file(const std::filesystem::path& path, const std::vector<Json>& entries) {
  return save_store_file(path, entries, kProjectStore);
}

Status migrate_offline_projects(const AppHandle* app, const std::filesystem::path& tasks_path,
                                TaskEditGuard& guard) {
  // Existing tasks are never replaced by old projects, and without the held guard nothing is
  // written. Both cases count as success, so a caller can't tell from the status whether a
  // migration took place.
  if (is_store_file(tasks_path) || !guard.held()) return ok_status();
  auto projects_path = offline_projects_path(app);
  if (!projects_path) return std::move(projects_path).take_error();
  if (!is_store_file(*projects_path)) return ok_status();
  auto text = read_text_file(*projects_path);
  if (!text) return fail("读取旧离线项目失败：" + text.error());
  auto entries = parse_task_document(*text);
  if (!entries) return std::move(entries).take_error();
  // The right to write is asked for last, after the old file has been read and parsed, and
  // directly before the save.
  PELK_TRY_STATUS(require_task_write(guard));
  PELK_TRY_STATUS(save_program_tasks_file(tasks_path, *entries));
  // Must follow the save, so that the fingerprint is that of the file just written. From now on
  // the task store exists and later calls return at the first test.
  return remember_task_fingerprint(guard, tasks_path);
}

Result<std::vector<Json>> load_program_task_file(const std::filesystem::path& path) {
  return load_chosen_file(path, kTaskFile);
}

Result<std::vector<Json>> load_offline_project_file(const std::filesystem::path& path) {
  return load_chosen_file(path, kProjectFile);
}

Status save_program_task_file(const std::filesystem::path& path, const Json& task) {
  return save_chosen_file(path, task, kTaskFile);
}

Status save_offline_project_file(const std::filesystem::path& path, const Json& project) {
  return save_chosen_file(path, project, kProjectFile);
}

}  // namespace pelk
