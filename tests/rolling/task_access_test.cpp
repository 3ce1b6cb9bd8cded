// The edit lock between instances and the fingerprints of the watched files.

#include "rolling/task_access.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rolling/rolling_test_support.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using rolling_test::read_text;
using rolling_test::write_text;
using testing_support::TempDir;

// Member order matters: watched_ is built from dir_, so dir_ must come first. Destruction runs in
// reverse, so store_ gives up its lock while the folder still exists.
class TaskAccess : public ::testing::Test {
 protected:
  TempDir dir_{"pelk-task-access-"};
  std::filesystem::path watched_ = dir_.path() / "program-tasks.json";
  TaskEditStore store_;

  // Takes the lock through store_ and expects to become the editor, so no other store may hold the
  // lock of this folder when a test calls it.
  TaskEditGuard editor() {
    auto guard = take_task_edit_lock(store_, dir_.path());
    EXPECT_TRUE(guard) << guard.error();
    EXPECT_TRUE(guard->held());
    return std::move(*guard);
  }
};

TEST_F(TaskAccess, SecondInstanceIsReadOnlyUntilTheEditorEnds) {
  // Held by pointer so that the test can end this instance at a chosen moment with reset().
  auto first = std::make_unique<TaskEditStore>();
  {
    auto guard = take_task_edit_lock(*first, dir_.path());
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_TRUE(guard->held());
  }
  {
    // Another store opens the file again, as another process would: the lock is refused.
    auto second = take_task_edit_lock(store_, dir_.path());
    // Losing the lock is not an error: the call succeeds and returns a guard that does not hold
    // it. Only the write check turns that into a refusal.
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->held());
    EXPECT_EQ(require_task_write(*second).error(), kTaskReadOnlyMessage);
  }
  {
    // The first instance keeps the lock after its guard is gone.
    auto again = take_task_edit_lock(*first, dir_.path());
    // The lock belongs to the store, not to the guard, so asking again through the same store
    // succeeds.
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->held());
  }
  first.reset();  // the editor ends
  // The earlier refusal leaves no mark on store_: the same store can become the editor once the
  // lock is free.
  auto now = take_task_edit_lock(store_, dir_.path());
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->held());
  EXPECT_TRUE(require_task_write(*now));
  EXPECT_EQ(read_text(dir_.path() / "task-edit.lock"), "");
}

TEST_F(TaskAccess, CreatesTheDirectoryAndReportsUnusableOnes) {
  const auto nested = dir_.path() / "a" / "b";
  auto guard = take_task_edit_lock(store_, nested);
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_TRUE(std::filesystem::exists(nested / "task-edit.lock"));

  write_text(dir_.path() / "plain", "x");
  // Each failure gets a fresh store, since store_ already holds the lock in nested. A plain file
  // as parent stops the directory from being created; further down, a folder named like the lock
  // file stops the lock from being opened. Only the start of each message is compared.
  TaskEditStore below_file;
  auto blocked = take_task_edit_lock(below_file, dir_.path() / "plain" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("无法创建任务目录：", 0), 0u) << blocked.error();

  std::filesystem::create_directories(dir_.path() / "odd" / "task-edit.lock");
  TaskEditStore lock_is_folder;
  auto unopened = take_task_edit_lock(lock_is_folder, dir_.path() / "odd");
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().rfind("无法打开任务编辑锁：", 0), 0u) << unopened.error();
}

struct FingerprintCase {
  const char* name;
  std::optional<std::string> remembered;  // none: missing when remembered
  // Plays the part of another instance, acting between remembering the file and the next write
  // check.
  std::function<void(const std::filesystem::path&)> change;
  bool refresh_required;
};

class FingerprintChange : public TaskAccess, public ::testing::WithParamInterface<FingerprintCase> {};

TEST_P(FingerprintChange, DecidesWhetherAWriteMustWaitForARefresh) {
  const auto& c = GetParam();
  // Without contents the file stays absent, and that absence is what gets remembered, so a file
  // appearing later counts as a change.
  if (c.remembered) write_text(watched_, *c.remembered);
  auto guard = editor();
  ASSERT_TRUE(remember_task_fingerprint(guard, watched_));
  c.change(watched_);
  const auto written = require_task_write(guard);
  if (c.refresh_required) {
    EXPECT_EQ(written.error(), kTaskRefreshRequiredMessage);
    EXPECT_TRUE(guard.refresh_required());
  } else {
    EXPECT_TRUE(written) << written.error();
    EXPECT_FALSE(guard.refresh_required());
  }
}

// The contents decide, not the act of writing: rewriting the same bytes is no change.
// CreatedByOthers writes an empty file, which shows that empty and missing are different states.
INSTANTIATE_TEST_SUITE_P(
    Cases, FingerprintChange,
    ::testing::Values(
        FingerprintCase{"Untouched", "[]", [](const auto&) {}, false},
        FingerprintCase{"RewrittenSameBytes", "[1]", [](const auto& p) { write_text(p, "[1]"); }, false},
        FingerprintCase{"ChangedBytes", "[1]", [](const auto& p) { write_text(p, "[2]"); }, true},
        FingerprintCase{"DeletedByOthers", "[1]", [](const auto& p) { std::filesystem::remove(p); }, true},
        FingerprintCase{"StillMissing", std::nullopt, [](const auto&) {}, false},
        FingerprintCase{"CreatedByOthers", std::nullopt, [](const auto& p) { write_text(p, ""); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskAccess, RefreshStateIsStickyUntilCleared) {
  write_text(watched_, "[1]");
  auto guard = editor();
  ASSERT_TRUE(remember_task_fingerprint(guard, watched_));
  write_text(watched_, "[2]");
  ASSERT_FALSE(require_task_write(guard));
  write_text(watched_, "[1]");  // back to what was remembered: still refused
  EXPECT_EQ(require_task_write(guard).error(), kTaskRefreshRequiredMessage);
  // The comparison itself passes, because the bytes match again, but passing it does not lift the
  // refusal. That takes the explicit clear below.
  EXPECT_TRUE(check_task_fingerprints(guard));
  guard.clear_refresh_required();
  EXPECT_TRUE(require_task_write(guard));
}

// Each round checks, writes, then remembers. Once a file is remembered, a later write that is not
// remembered again would look like another instance's change at the next check. The first round
// passes with nothing remembered yet.
TEST_F(TaskAccess, OwnWritesThatAreRememberedNeverAskForARefresh) {
  auto guard = editor();
  for (const char* contents : {"[1]", "[1, 2]", "[]"}) {
    ASSERT_TRUE(require_task_write(guard));
    write_text(watched_, contents);
    ASSERT_TRUE(remember_task_fingerprint(guard, watched_));
  }
  EXPECT_TRUE(require_task_write(guard));
}

TEST_F(TaskAccess, UnreadableWatchedFileFailsWritesWithoutTheRefreshState) {
  write_text(watched_, "[1]");
  auto guard = editor();
  ASSERT_TRUE(remember_task_fingerprint(guard, watched_));
  std::filesystem::remove(watched_);
  std::filesystem::create_directory(watched_);  // exists, but cannot be read as a file
  const auto written = require_task_write(guard);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("读取任务状态失败：", 0), 0u) << written.error();
  // A failed read does not prove that the contents changed, so the write is refused with the read
  // error and no refresh is demanded.
  EXPECT_FALSE(guard.refresh_required());
}

TEST_F(TaskAccess, TrackedLoadSeesAFileChangingWhileItIsRead) {
  write_text(watched_, "[1]");
  auto guard = editor();
  // Returns "[1]" but leaves "[2]" on disk, so the text handed back is already stale. Accepting it
  // would let a later save overwrite the other instance's work.
  const std::function<Result<std::string>(const std::filesystem::path&)> racing = [](const auto& path) {
    auto text = read_text(path);
    write_text(path, "[2]");  // another instance saves meanwhile
    return Result<std::string>(text);
  };
  auto loaded = load_tracked<std::string>(guard, watched_, racing);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), kTaskRefreshRequiredMessage);
  EXPECT_TRUE(guard.refresh_required());
  // The refused load leaves no fingerprint behind; otherwise later checks could compare against
  // contents that were never loaded.
  EXPECT_TRUE(guard.fingerprints().empty());

  const std::function<Result<std::string>(const std::filesystem::path&)> stable = [](const auto& path) {
    return Result<std::string>(read_text(path));
  };
  auto again = load_tracked<std::string>(guard, watched_, stable);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "[2]");
  EXPECT_EQ(guard.fingerprints().count(watched_), 1u);
  EXPECT_TRUE(guard.refresh_required());  // only the workspace refresh clears it
}

TEST_F(TaskAccess, FingerprintIsTheDigestOfTheContents) {
  auto missing = file_fingerprint(watched_);
  // A missing file is a successful answer with an empty optional, distinct from a read failure.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  write_text(watched_, "abc");
  auto present = file_fingerprint(watched_);
  ASSERT_TRUE(present && present->has_value());
  std::string hex;
  // Writes each byte as two digits, high half first: 0xBA gives "b" from 0xBA >> 4 = 11 and "a"
  // from 0xBA & 15 = 10. The expected text is the well-known SHA-256 digest of "abc".
  for (std::uint8_t byte : **present) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace pelk
