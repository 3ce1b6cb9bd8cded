// Two pelk-headless processes on one data directory: the first is the editor, the second
// reads everything but may write nothing until the first has ended, and then only after it
// has refreshed what the first one changed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "rolling/rolling_test_support.hpp"
#include "support/headless_instance.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using json = nlohmann::json;
using rolling_test::kReadOnly;
using rolling_test::kRefresh;

using Instance = testing_support::HeadlessInstance;

// Has the members a valid entry needs. The chip is one the catalog does not know, so loading
// leaves the entry unchanged and results can be compared directly with task(id).
json task(const std::string& id) {
  return {{"id", id}, {"name", "Task " + id}, {"itemId", "item"}, {"chipId", "not-in-catalog"}, {"protocol", "ISP"}};
}

TEST(TaskWorkspace, SecondInstanceIsReadOnlyAndRefreshesAfterTheEditorEnds) {
  testing_support::TempDir dir("pelk-task-workspace-");
  const auto data = dir.path() / "data";
  // Held by pointer so that the first process can be ended and its object destroyed while the
  // second one is still in scope.
  auto editor = std::make_unique<Instance>(data);
  // The status is true for read-only, so false means that this instance may write.
  EXPECT_EQ(editor->result("task_edit_status"), false);
  EXPECT_EQ(editor->result("load_program_tasks"), json::array());
  EXPECT_EQ(editor->result("save_program_tasks", {{"tasks", {task("a")}}}), nullptr);

  // Started only after the editor has answered, so the lock is already taken and this process
  // becomes the reader.
  Instance reader(data);
  EXPECT_EQ(reader.result("task_edit_status"), true);
  // An empty list is valid, so the refusal can only come from the missing lock.
  EXPECT_TRUE(reader.error("save_program_tasks", {{"tasks", json::array()}}).starts_with(kReadOnly));
  EXPECT_TRUE(reader.error("save_offline_projects", {{"projects", json::array()}}).starts_with(kReadOnly));
  // Refreshing is allowed without the lock. It also sets what this instance counts as seen: from
  // here on the reader knows the list with "a" alone.
  const json workspace = reader.result("refresh_task_workspace");
  EXPECT_EQ(workspace["readOnly"], true);
  EXPECT_EQ(workspace["tasks"], json::array({task("a")}));
  // No rolling code has been stored yet, and the workspace gives the empty document in its place,
  // not null.
  EXPECT_EQ(workspace["rollingCode"], json::parse(R"({"schemaVersion":1,"profiles":{}})"));
  EXPECT_EQ(reader.result("program_tasks_file_path"), (data / "program-tasks.json").string());

  // The editor changes the tasks the reader has seen, then ends.
  EXPECT_EQ(editor->result("save_program_tasks", {{"tasks", {task("a"), task("b")}}}), nullptr);
  EXPECT_EQ(editor->end(), 0);
  editor.reset();

  // The lock is free now, so the error changes from read-only to refresh. If this empty list were
  // accepted, "b" would be lost without the reader ever having shown it.
  EXPECT_TRUE(reader.error("save_program_tasks", {{"tasks", json::array()}}).starts_with(kRefresh));
  EXPECT_TRUE(reader.error("task_edit_status").starts_with(kRefresh));
  // The refresh does two things at once: it returns both tasks and lifts the block, so the status
  // and the save that follow succeed.
  const json refreshed = reader.result("refresh_task_workspace");
  EXPECT_EQ(refreshed["readOnly"], false);
  EXPECT_EQ(refreshed["tasks"].size(), 2u);
  EXPECT_EQ(reader.result("task_edit_status"), false);
  EXPECT_EQ(reader.result("save_program_tasks", {{"tasks", {task("c")}}}), nullptr);
  EXPECT_EQ(reader.result("load_program_tasks"), json::array({task("c")}));
  EXPECT_EQ(reader.end(), 0);
}

// The second instance once became the editor and replaced the offline projects the first had
// saved after it read them (version 51 on disk became 1).
TEST(TaskWorkspace, NewEditorCannotWriteOverOfflineProjectsItHasNotSeen) {
  testing_support::TempDir dir("pelk-task-workspace-");
  const auto data = dir.path() / "data";
  auto editor = std::make_unique<Instance>(data);
  EXPECT_EQ(editor->result("save_offline_projects", {{"projects", {task("v1")}}}), nullptr);
  Instance reader(data);
  // The reader's knowledge comes from a plain load here, not from a refresh, and stops at "v1".
  EXPECT_EQ(reader.result("load_offline_projects"), json::array({task("v1")}));
  EXPECT_EQ(editor->result("save_offline_projects", {{"projects", {task("v51")}}}), nullptr);
  EXPECT_EQ(editor->end(), 0);
  editor.reset();

  // The reader offers the list it knows, which would put "v1" back over "v51".
  EXPECT_TRUE(reader.error("save_offline_projects", {{"projects", {task("v1")}}}).starts_with(kRefresh));
  // The refused write left the disk alone: "v51" is still there, and loading it needs no write
  // access.
  EXPECT_EQ(reader.result("load_offline_projects"), json::array({task("v51")}));
  EXPECT_EQ(reader.result("refresh_task_workspace")["readOnly"], false);
  EXPECT_EQ(reader.result("save_offline_projects", {{"projects", {task("v52")}}}), nullptr);
  EXPECT_EQ(reader.result("load_offline_projects"), json::array({task("v52")}));
  EXPECT_EQ(reader.end(), 0);
}

TEST(TaskWorkspace, FileCommandsWorkWithoutTheLockAndCheckTheirArguments) {
  testing_support::TempDir dir("pelk-task-files-");
  Instance editor(dir.path() / "data");
  EXPECT_EQ(editor.result("task_edit_status"), false);  // started and holding the lock
  // Must come after the editor's first answer. If both were starting together, either could get
  // the lock and the roles would be left to chance.
  Instance reader(dir.path() / "data");
  const auto file = (dir.path() / "one.json").string();
  // Importing and exporting files the user picks does not touch the shared stores, so a reader may
  // do both.
  EXPECT_EQ(reader.result("save_offline_project_file", {{"path", file}, {"project", task("p")}}), nullptr);
  EXPECT_EQ(reader.result("load_offline_project_file", {{"path", file}}), json::array({task("p")}));
  // The exported project did not enter the store of this data directory.
  EXPECT_EQ(reader.result("load_offline_projects"), json::array());
  EXPECT_EQ(reader.error("load_program_task_file", json::object()),
            "invalid args `path` for command `load_program_task_file`: "
            "command load_program_task_file missing required key path");
  // This comes from the reader, yet the error is about the argument and not about read-only:
  // arguments are checked before the command looks at the lock.
  EXPECT_TRUE(reader.error("save_program_tasks", {{"tasks", 5}}).starts_with("invalid args `tasks` for command"));
  EXPECT_EQ(editor.result("save_offline_projects", {{"projects", {task("p")}}}), nullptr);
  // A reader's load goes to the disk each time, so it sees the editor's save without a refresh.
  EXPECT_EQ(reader.result("load_offline_projects"), json::array({task("p")}));
}

}  // namespace
}  // namespace pelk
