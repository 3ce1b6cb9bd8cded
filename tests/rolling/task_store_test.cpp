// The task and project stores, the migration, and the files the user imports and exports.

#include "rolling/task_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "catalog/catalog_lookup.hpp"
#include "rolling/rolling_code_store.hpp"
#include "rolling/task_document.hpp"
#include "rolling/rolling_test_support.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using rolling_test::names_in;
using rolling_test::read_text;
using rolling_test::write_text;
using testing_support::TempDir;

// The chip is given by name and not by catalog id. That lets the tests tell a store written as
// received from one whose references were resolved on loading.
const Json kTask = Json::parse(R"({"protocol":"ISP","id":"t1","name":"A","itemId":"i","chipId":"ATMega328PB"})");

// Gives each test its own folder, with both store paths inside it. dir_ must stay the first
// member: the others are initialised from its path, and members are destroyed in reverse order, so
// the folder outlives them.
class TaskStore : public ::testing::Test {
 protected:
  TempDir dir_{"pelk-task-store-"};
  rolling_test::FolderAppHandle app_{dir_.path()};
  std::filesystem::path tasks_ = dir_.path() / "program-tasks.json";
  std::filesystem::path projects_ = dir_.path() / "offline-projects.json";
};

TEST_F(TaskStore, SavesEachStoreWithItsSchemaAndNoTemporaryFileLeft) {
  ASSERT_TRUE(save_program_tasks_file(tasks_, {kTask}));
  ASSERT_TRUE(save_program_tasks_file(tasks_, {kTask, kTask}));  // over the old file
  ASSERT_TRUE(save_offline_projects_file(projects_, {kTask}));
  // The whole listing is compared, so a leftover temporary file under whatever name would fail
  // here.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"offline-projects.json", "program-tasks.json"}));

  const Json tasks = Json::parse(read_text(tasks_));
  EXPECT_EQ(tasks["schemaVersion"], 2);
  EXPECT_EQ(tasks["tasks"].size(), 2u);
  EXPECT_EQ(tasks["tasks"][0]["chipId"], "ATMega328PB");  // stored as received
  EXPECT_EQ(Json::parse(read_text(projects_))["schemaVersion"], 1);
  EXPECT_EQ(read_text(projects_).rfind("{\n  \"projects\": [", 0), 0u);

  // Resolving happens on the way in: the file still says "ATMega328PB", but the loaded entry
  // carries the catalog id.
  auto loaded = load_program_tasks_file(tasks_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)[0]["chipId"], resolve_device_entry("ATMega328PB")->id);
}

TEST_F(TaskStore, FailedReplaceKeepsWhatWasThereAndRemovesTheTemporaryFile) {
  // A file cannot take the place of a folder that has something in it, so the save gets as far as
  // its last step and fails there. That is the point at which a temporary file could be left
  // behind.
  std::filesystem::create_directory(tasks_);  // a folder where the store should be
  write_text(tasks_ / "keep", "x");
  const auto saved = save_program_tasks_file(tasks_, {kTask});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("替换任务文件失败：", 0), 0u) << saved.error();
  EXPECT_EQ(read_text(tasks_ / "keep"), "x");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"program-tasks.json"});
}

TEST_F(TaskStore, StorePathsNeedAParent) {
  // A bare file name has an empty parent path. The entry list is empty, which is valid, so the
  // path is the only reason left to refuse.
  EXPECT_EQ(save_program_tasks_file("program-tasks.json", {}).error(), "任务文件路径无效");
  EXPECT_EQ(save_offline_projects_file("offline-projects.json", {}).error(), "离线项目文件路径无效");
}

// A missing store is a normal first start and loads as an empty list. A store that exists but
// cannot be understood must give an error, because an empty list there would invite the next save
// to replace it.
TEST_F(TaskStore, DamagedStoresAreReportedAndMissingOnesAreEmpty) {
  auto missing = load_program_tasks_file(tasks_);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  write_text(tasks_, R"({"schemaVersion":2,"tasks":[)");
  EXPECT_EQ(load_program_tasks_file(tasks_).error().rfind("离线项目文件损坏：", 0), 0u);
  // The byte 0xFF never occurs in UTF-8. The text is refused while being read, before the JSON
  // reader sees it, hence the "读取" message and not the "损坏" one.
  write_text(tasks_, "[\"\xff\"]");
  EXPECT_EQ(load_program_tasks_file(tasks_).error(), "读取任务失败：stream did not contain valid UTF-8");
  write_text(projects_, R"({"projects":[{"id":"p"}]})");
  EXPECT_EQ(load_offline_projects_file(projects_).error(), "所选文件包含无效的 Pelk Programmer 离线项目");
}

TEST_F(TaskStore, MigratesOldProjectsOnlyInTheEditorAndOnlyOnce) {
  write_text(projects_, rolling_test::fixture("offline-projects-legacy.json"));
  TaskEditStore editor_store;
  TaskEditStore reader_store;
  // The order matters: the first call on the folder gets the lock. The second call also succeeds,
  // but what it returns is not held, which makes it the reader.
  auto editor = take_task_edit_lock(editor_store, dir_.path());
  auto reader = take_task_edit_lock(reader_store, dir_.path());
  ASSERT_TRUE(editor && reader);
  ASSERT_FALSE(reader->held());

  // For a reader the migration reports success and writes nothing, so a second instance can run
  // the same start-up steps without an error.
  ASSERT_TRUE(migrate_offline_projects(&app_, tasks_, *reader));
  EXPECT_FALSE(std::filesystem::exists(tasks_));

  ASSERT_TRUE(migrate_offline_projects(&app_, tasks_, *editor));
  auto migrated = load_program_tasks_file(tasks_);
  ASSERT_TRUE(migrated) << migrated.error();
  ASSERT_EQ(migrated->size(), 2u);
  // This reads the raw file, not a loaded list. The migration stores the resolved catalog id,
  // while a plain save keeps the reference as it was received.
  EXPECT_EQ(Json::parse(read_text(tasks_))["tasks"][0]["chipId"], resolve_device_entry("ATMega328PB")->id);
  EXPECT_TRUE(std::filesystem::exists(projects_));  // the old file stays
  EXPECT_TRUE(require_task_write(*editor));         // its own write is remembered

  // The old file now holds no projects. Running the migration again must leave the two migrated
  // tasks alone, or later changes to the old file would replace the user's tasks.
  write_text(projects_, "[]");
  ASSERT_TRUE(migrate_offline_projects(&app_, tasks_, *editor));
  EXPECT_EQ(load_program_tasks_file(tasks_)->size(), 2u);
}

TEST_F(TaskStore, ImportsAcceptSixteenMebibytesAndNoMore) {
  const auto file = dir_.path() / "big.json";
  // Two brackets and the limit less two spaces make a file of exactly the limit, still a valid
  // empty array. One more space at the end is one byte too many, so the comparison has to be
  // "greater than" and not "at least".
  std::string text = "[" + std::string(kMaxImportFileBytes - 2, ' ') + "]";
  write_text(file, text);
  auto exact = load_program_task_file(file);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_TRUE(exact->empty());
  write_text(file, text + " ");
  EXPECT_EQ(load_program_task_file(file).error(), "任务文件超过 16 MB 限制");
  EXPECT_EQ(load_offline_project_file(file).error(), "离线项目文件超过 16 MB 限制");
}

TEST_F(TaskStore, ImportsRefuseFoldersAndMissingFiles) {
  EXPECT_EQ(load_program_task_file(dir_.path()).error(), "所选路径不是 Pelk Programmer 任务文件");
  EXPECT_EQ(load_offline_project_file(dir_.path()).error(), "所选路径不是离线项目文件");
  EXPECT_EQ(load_program_task_file(dir_.path() / "none.json").error().rfind("无法读取任务文件：", 0), 0u);
  EXPECT_EQ(load_offline_project_file(dir_.path() / "none.json").error().rfind("无法读取离线项目文件：", 0), 0u);
  // A link whose target is gone is reported like a missing file, not as a path of the wrong kind:
  // the check follows the link.
  std::filesystem::create_symlink(dir_.path() / "gone.json", dir_.path() / "dangling.json");
  EXPECT_EQ(load_program_task_file(dir_.path() / "dangling.json").error().rfind("无法读取任务文件：", 0), 0u);
}

// A FIFO or device once held the command thread; "path\0suffix" opened "path".
TEST_F(TaskStore, ImportsRefuseSpecialFilesAndNulBytesWithoutReading) {
  // Opening a FIFO for reading normally blocks until a writer appears, and this test has no
  // writer. If the loader opened it that way before checking its type, the test would hang here
  // and not fail.
  const auto fifo = dir_.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir_.path() / "huge.json";
  write_text(huge, "[");
  // The size is 6 GiB, more than 32 bits can count, yet it takes almost no disk space. The refusal
  // has to come from the file's size, since reading it all first would need that much memory.
  std::filesystem::resize_file(huge, 6ull << 30);  // sparse
  const auto real = dir_.path() / "real.json";
  ASSERT_TRUE(save_program_task_file(real, kTask));
  // The explicit length 5 keeps the leading NUL; without it the string would end before its first
  // character. Passed on as a C string, this path would name real.json, which exists and is valid,
  // so an error shows that the NUL itself was noticed.
  const std::filesystem::path nul(real.native() + std::string("\0.bak", 5));
  // /dev/zero never ends and /dev/null is empty at once, so neither a size limit nor an empty read
  // can stand in for the check that the path is a regular file.
  for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero"), std::filesystem::path("/dev/null")}) {
    EXPECT_EQ(load_program_task_file(path).error(), "所选路径不是 Pelk Programmer 任务文件") << path;
    EXPECT_EQ(load_offline_project_file(path).error(), "所选路径不是离线项目文件") << path;
  }
  EXPECT_EQ(load_program_task_file(huge).error(), "任务文件超过 16 MB 限制");
  EXPECT_EQ(load_program_task_file(nul).error(), "无法读取任务文件：Invalid argument (os error 22)");
  EXPECT_EQ(load_offline_project_file(nul).error(), "无法读取离线项目文件：Invalid argument (os error 22)");
  EXPECT_EQ(save_program_task_file(nul, kTask).error(), "任务导出路径无效");
  EXPECT_EQ(save_offline_project_file(nul, kTask).error(), "离线项目导出路径无效");
}

// One bad entry once made the whole store unreadable at the next start: a save now refuses
// what a load would refuse, with the load's text, and leaves the stored file as it was.
TEST_F(TaskStore, SavesRefuseWhatTheNextLoadWouldRefuse) {
  ASSERT_TRUE(save_program_tasks_file(tasks_, {kTask}));
  ASSERT_TRUE(save_offline_projects_file(projects_, {kTask}));
  const std::string tasks_before = read_text(tasks_);
  const std::string projects_before = read_text(projects_);
  Json without_item = kTask;
  without_item.erase("itemId");
  Json blank_name = kTask;
  blank_name["name"] = " ";
  // In order: an entry that is no object, one without itemId, a blank name after a good entry, and
  // an array as entry. The bad entry is last in each list, which is why entries.back() below gives
  // the single export the bad one.
  const std::vector<std::vector<Json>> refused = {
      {kTask, Json(5)}, {without_item}, {kTask, blank_name}, {Json::array()}};
  for (const auto& entries : refused) {
    const auto saved = save_program_tasks_file(tasks_, entries);
    ASSERT_FALSE(saved) << Json(entries);
    // The expected text is not written out but taken from parsing the same entries as a document,
    // so the two sides cannot drift apart when a message changes.
    EXPECT_EQ(saved.error(), parse_task_document(task_document_text(entries)).error());
    EXPECT_FALSE(save_offline_projects_file(projects_, entries)) << Json(entries);
    const auto exported = dir_.path() / "export.json";
    EXPECT_FALSE(save_program_task_file(exported, entries.back()));
    EXPECT_FALSE(std::filesystem::exists(exported));
  }
  EXPECT_EQ(read_text(tasks_), tasks_before);
  EXPECT_EQ(read_text(projects_), projects_before);
  EXPECT_TRUE(load_program_tasks_file(tasks_));
  // An empty list has no entry to refuse, and saving one is how the user removes the last task.
  EXPECT_TRUE(save_program_tasks_file(tasks_, {}));  // an empty store is fine
}

// A store loads quickly because no save makes it larger than 16 MiB; a store written before
// the limit that holds more can still be edited and made smaller, but it never grows.
TEST_F(TaskStore, StoresStayWithinSixteenMebibytes) {
  // Each task carries 6,000,000 characters of data. Two make about 12 MB, under the limit of
  // 16,777,216 bytes; three make about 18 MB, over it; four make about 24 MB.
  const auto with_firmware = [](int n) {
    Json task = kTask;
    task["id"] = "t" + std::to_string(n);
    task["firmwarePackage"] = {{"sources", Json::array({{{"id", "s"}, {"data", std::string(6'000'000, 'A')}}})}};
    return task;
  };
  const std::vector<Json> two = {with_firmware(1), with_firmware(2)};
  const std::vector<Json> three = {with_firmware(1), with_firmware(2), with_firmware(3)};
  ASSERT_TRUE(save_program_tasks_file(tasks_, two));
  ASSERT_TRUE(save_offline_projects_file(projects_, two));
  EXPECT_EQ(save_program_tasks_file(tasks_, three).error(), "任务存储超过 16 MB 限制，未保存");
  EXPECT_EQ(save_offline_projects_file(projects_, three).error(), "离线项目存储超过 16 MB 限制，未保存");
  // The refused save of three left the earlier two in place.
  EXPECT_EQ(load_program_tasks_file(tasks_)->size(), 2u);

  // An older store of three such tasks.
  write_text(tasks_, task_document_text(three));
  // Over the limit, but no larger than the file it replaces, so it is accepted. Refusing here
  // would lock the user out of editing an old store.
  EXPECT_TRUE(save_program_tasks_file(tasks_, three));  // edited at its size
  // Four tasks exceed both the limit and the size of the stored file, so the allowance for old
  // stores does not apply.
  EXPECT_EQ(save_program_tasks_file(tasks_, {with_firmware(1), with_firmware(2), with_firmware(3), with_firmware(4)})
                .error(),
            "任务存储超过 16 MB 限制，未保存");
  EXPECT_TRUE(save_program_tasks_file(tasks_, two));  // made smaller
  // The allowance follows the file now on disk. Once the store has shrunk to two tasks, the three
  // it held a moment ago no longer fit.
  EXPECT_EQ(save_program_tasks_file(tasks_, three).error(), "任务存储超过 16 MB 限制，未保存");
  EXPECT_EQ(load_program_tasks_file(tasks_)->size(), 2u);
}

TEST_F(TaskStore, ExportsWriteTheEntryAsReceivedAfterChecking) {
  const auto file = dir_.path() / "one.task.json";
  // The single entry is wrapped in a full document with a schema version, so an export can be read
  // back by the same loader that takes whole stores.
  ASSERT_TRUE(save_program_task_file(file, kTask));
  const Json written = Json::parse(read_text(file));
  EXPECT_EQ(written["schemaVersion"], 2);
  EXPECT_EQ(written["tasks"][0]["chipId"], "ATMega328PB");
  auto back = load_program_task_file(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->size(), 1u);

  Json without_id = kTask;
  without_id.erase("id");
  const auto refused = dir_.path() / "refused.json";
  // The message is the one for a document without entries, not the one for an invalid entry: a
  // lone object counts as an entry only if it has an id. A lone object that lacks another member
  // gets the invalid text.
  EXPECT_EQ(save_offline_project_file(refused, without_id).error(), "所选文件不包含 Pelk Programmer 离线项目");
  EXPECT_FALSE(std::filesystem::exists(refused));
  // An export does not create folders. The user chose this path, so a missing folder is reported,
  // whereas the data directory is created when needed, as the next test shows.
  EXPECT_EQ(save_program_task_file(dir_.path() / "no" / "t.json", kTask).error(), "任务导出目录不存在");
  EXPECT_EQ(save_offline_project_file(dir_.path() / "no" / "p.json", kTask).error(), "离线项目导出目录不存在");
  EXPECT_EQ(save_program_task_file("t.json", kTask).error(), "任务导出路径无效");
}

TEST_F(TaskStore, StorePathsCreateTheDataDirectory) {
  // Neither x nor y exists yet; asking for the path has to create both levels, so that a later
  // save finds its parent.
  rolling_test::FolderAppHandle nested(dir_.path() / "x" / "y");
  auto path = program_tasks_path(&nested);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir_.path() / "x" / "y" / "program-tasks.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "x" / "y"));
  // Without an application handle there is no data directory to find, and the call returns an
  // error instead of a path.
  EXPECT_EQ(offline_projects_path(nullptr).error().rfind("无法定位应用数据目录：", 0), 0u);
  write_text(dir_.path() / "plain", "");
  // "plain" is a regular file, so no folder can be made beneath it. The error must name the
  // creating step and not the locating one.
  rolling_test::FolderAppHandle blocked(dir_.path() / "plain" / "data");
  EXPECT_EQ(rolling_code_state_path(&blocked).error().rfind("无法创建应用数据目录：", 0), 0u);
}

}  // namespace
}  // namespace pelk
