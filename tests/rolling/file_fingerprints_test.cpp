// Fingerprints kept between checks: a file is read again only when its stamp changed, and every
// change is still seen (in place with the same size, replaced by a rename with the same size
// and time, deleted); a file changed in the last moments is read at every check.

#include "rolling/file_fingerprints.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "rolling/task_access.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

void write_in_place(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out << text;
}

// A new file whose content was last changed an hour ago, so that a later write in place gives
// it another modification time whatever the file system's timestamp resolution.
void write_new(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

class FileFingerprintsTest : public ::testing::Test {
 protected:
  // Counts the reads; the clock stands an hour ahead, so that every file's times lie long
  // enough in the past, unless a test moves it.
  FileFingerprints fingerprints_{[this](const fs::path& path) {
                                   ++reads_;
                                   return read_file(path);
                                 },
                                 [this] { return now_; }};

  FileFingerprint digest_of(const std::string& text) { return FileFingerprint(sha256(as_bytes(text))); }
  FileFingerprint current() {
    auto fingerprint = fingerprints_.fingerprint(file_);
    EXPECT_TRUE(fingerprint) << fingerprint.error();
    return fingerprint ? *fingerprint : FileFingerprint{};
  }

  testing_support::TempDir dir_{"pelk-fingerprints-"};
  fs::path file_ = dir_.path() / "program-tasks.json";
  Clock::time_point now_ = Clock::now() + std::chrono::hours(1);
  int reads_ = 0;
};

TEST_F(FileFingerprintsTest, AnUnchangedFileIsReadOnce) {
  write_new(file_, "tasks one");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(current(), digest_of("tasks one"));
  EXPECT_EQ(reads_, 1);
}

TEST_F(FileFingerprintsTest, EveryChangeIsSeen) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string now_holds;
  };
  const Case cases[] = {
      {"same size, written in place", [](const fs::path& f) { write_in_place(f, "tasks two"); }, "tasks two"},
      {"replaced by a rename, same size and time",
       [](const fs::path& f) {
         const auto time = fs::last_write_time(f);
         const fs::path other = f.parent_path() / ".tmpABCDEF";
         std::ofstream(other, std::ios::binary) << "tasks two";
         fs::last_write_time(other, time);
         fs::rename(other, f);
       },
       "tasks two"},
      {"grown", [](const fs::path& f) { write_new(f, "tasks one and more"); }, "tasks one and more"},
  };
  for (const Case& c : cases) {
    write_new(file_, "tasks one");
    EXPECT_EQ(current(), digest_of("tasks one")) << c.name;
    const int reads = reads_;
    c.change(file_);
    EXPECT_EQ(current(), digest_of(c.now_holds)) << c.name;
    EXPECT_EQ(reads_, reads + 1) << c.name;
  }
}

TEST_F(FileFingerprintsTest, DeletedIsMissingAndACreatedFileIsReadAgain) {
  write_new(file_, "tasks one");
  EXPECT_EQ(current(), digest_of("tasks one"));
  fs::remove(file_);
  EXPECT_EQ(current(), FileFingerprint{});
  write_new(file_, "tasks one");
  EXPECT_EQ(current(), digest_of("tasks one"));
  EXPECT_EQ(reads_, 2);
}

TEST_F(FileFingerprintsTest, AFileChangedInTheLastMomentsIsReadAtEveryCheck) {
  write_new(file_, "tasks one");
  now_ = Clock::now();  // the file's times are not yet kSettledAfter in the past
  EXPECT_EQ(current(), digest_of("tasks one"));
  EXPECT_EQ(current(), digest_of("tasks one"));
  EXPECT_EQ(reads_, 2);
  // Once they are, the next digest is kept.
  now_ += FileFingerprints::kSettledAfter + std::chrono::seconds(1);
  EXPECT_EQ(current(), digest_of("tasks one"));
  EXPECT_EQ(current(), digest_of("tasks one"));
  EXPECT_EQ(reads_, 3);
}

TEST_F(FileFingerprintsTest, AFileThatCannotBeReadIsAnErrorEveryTime) {
  fs::create_directory(file_);
  for (int i = 0; i < 2; ++i) {
    auto fingerprint = fingerprints_.fingerprint(file_);
    ASSERT_FALSE(fingerprint);
    EXPECT_TRUE(fingerprint.error().starts_with("读取任务状态失败：")) << fingerprint.error();
  }
}

// The idle page asks for the edit status every two seconds: with unchanged stores, the editor's
// write check reads nothing, and a store changed by another instance is still seen.
TEST_F(FileFingerprintsTest, TheEditorsWriteCheckReadsOnlyChangedFiles) {
  TaskEditStore store(
      [this](const fs::path& path) {
        ++reads_;
        return read_file(path);
      },
      [this] { return now_; });
  write_new(file_, "tasks one");
  auto guard = take_task_edit_lock(store, dir_.path());
  ASSERT_TRUE(guard && guard->held());
  ASSERT_TRUE(remember_task_fingerprint(*guard, file_));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(require_task_write(*guard));
  EXPECT_EQ(reads_, 1);
  write_in_place(file_, "tasks two");
  const auto refused = require_task_write(*guard);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTaskRefreshRequiredMessage);
}

}  // namespace
}  // namespace pelk
