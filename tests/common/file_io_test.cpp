/*
 * Exercises saving by way of a temporary file in the target's folder that is then renamed over the
 * target, so that a reader sees either the old content or the new. The tests follow the temporary
 * file through its life: created, written, synced, kept or dropped, and renamed. Listing the
 * folder afterwards shows whether a leftover remains. Reading whole files, clearing stale
 * temporary files and the wording of system errors are covered as well.
 */
#include "common/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each one starts with its own TempDir.
class CommonFileIo : public ::testing::Test {
 protected:

  // Sorted, because directory_iterator gives entries in no fixed order and the tests compare whole
  // lists.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay declared before dir_, which is initialised from it; members are initialised in order
  // of declaration.
  testing_support::TempDir temp_{"pelk-file-io-"};
  fs::path dir_ = temp_.path();
};

TEST_F(CommonFileIo, WritesAndReplacesWithoutLeavingTemporaryFiles) {
  const fs::path target = dir_ / "rolling-code.json";
  ASSERT_TRUE(write_file_atomically(target, "{\"a\":1}").ok());
  EXPECT_EQ(content_of(target), "{\"a\":1}");

  // The length 14 is 6 + 1 + 7 and carries the text past its NUL. Without it the string would end
  // after "second".
  ASSERT_TRUE(write_file_atomically(target, std::string("second\0version", 14)).ok());
  EXPECT_EQ(content_of(target), std::string("second\0version", 14));
  EXPECT_EQ(names(), std::vector<std::string>{"rolling-code.json"});
}

TEST_F(CommonFileIo, ReaderOfTheOldFileKeepsItWhileTheNewOneIsInPlace) {
  const fs::path target = dir_ / "store.json";
  ASSERT_TRUE(write_file_atomically(target, "old").ok());
  // Opened before the second save but read only after it.
  std::ifstream old_reader(target);
  ASSERT_TRUE(write_file_atomically(target, "new").ok());
  std::string seen;
  old_reader >> seen;
  EXPECT_EQ(seen, "old");  // the old file was replaced by a rename, never rewritten in place
  EXPECT_EQ(content_of(target), "new");
}

TEST_F(CommonFileIo, MissingFolderFailsWithTheSystemText) {
  const fs::path target = dir_ / "missing" / "store.json";
  // The create text is put in front of the system's message only when making the temporary file
  // fails; other steps have their own, such as replace below.
  const Status result = write_file_atomically(target, "x", {.create = "创建临时文件失败："});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "创建临时文件失败：No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(CommonFileIo, FailedReplaceRemovesTheTemporaryFileAndKeepsTheTarget) {
  const fs::path target = dir_ / "rolling-code.json";
  // A folder in the target's place lets the temporary file be written and makes only the final
  // rename fail, which is the step under test.
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  const Status result = write_file_atomically(target, "x", {.replace = "原子替换滚码状态失败："});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "原子替换滚码状态失败：Is a directory (os error 21)");
  // The list holds the target folder alone, so the temporary file is gone.
  EXPECT_EQ(names(), std::vector<std::string>{"rolling-code.json"});
  EXPECT_EQ(content_of(target / "inside"), "kept");
}

TEST_F(CommonFileIo, TemporaryFileIsRemovedUnlessKept) {
  fs::path dropped;
  {
    auto file = TempFile::create_in(dir_);
    ASSERT_TRUE(file.ok()) << file.error();
    dropped = file->path();
    EXPECT_EQ(dropped.parent_path(), dir_);
    const std::string name = dropped.filename().string();
    // Four characters of ".tmp" and six letters or digits. remove_stale_temp_files matches this
    // same form, so the two must change together.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    // The cast is needed because isalnum is undefined for negative char values.
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    ASSERT_TRUE(file->write_all("partial").ok());
  }
  // Leaving the block destroyed the TempFile, and since keep() was not called its file went with
  // it.
  EXPECT_FALSE(fs::exists(dropped));

  auto file = TempFile::create_in(dir_);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write_all("complete").ok());
  // Synced before the rename, so that the new name does not come to point at content that has not
  // reached the disk.
  ASSERT_TRUE(file->sync().ok());
  // From here on the destructor leaves the file alone, and its path stays readable after close().
  file->keep();
  ASSERT_TRUE(file->close().ok());
  const fs::path kept = file->path();
  EXPECT_EQ(content_of(kept), "complete");
  ASSERT_TRUE(replace_file_atomically(kept, dir_ / "target").ok());
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
  EXPECT_EQ(content_of(dir_ / "target"), "complete");
}

TEST_F(CommonFileIo, ReplaceFailureLeavesTheTemporaryFileForTheCaller) {
  auto file = TempFile::create_in(dir_);
  ASSERT_TRUE(file.ok());
  file->keep();
  ASSERT_TRUE(file->close().ok());
  const Status result = replace_file_atomically(file->path(), dir_ / "no" / "target");
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  // Unlike write_file_atomically, this function does not own the temporary file, so a failed
  // rename leaves it for the caller to retry or remove.
  EXPECT_TRUE(fs::exists(file->path()));
}

TEST_F(CommonFileIo, ReadsWholeFiles) {
  std::ofstream(dir_ / "text") << "电压\n";
  EXPECT_EQ(*read_file(dir_ / "text"), "电压\n");
  EXPECT_EQ(*read_text_file(dir_ / "text"), "电压\n");
  // The bytes FF and FE cannot occur in UTF-8, so the same file passes as bytes and fails as text.
  std::ofstream(dir_ / "binary") << "\xff\xfe";
  EXPECT_EQ(read_file(dir_ / "binary")->size(), 2u);
  EXPECT_EQ(read_text_file(dir_ / "binary").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(dir_ / "absent").error(), "No such file or directory (os error 2)");
  // Linux lets a folder be opened for reading and refuses only the read itself, so that later
  // failure must be reported too.
  EXPECT_EQ(read_file(dir_).error(), "Is a directory (os error 21)");
}

// Start-up runs this over the user's data folder: it must take only what our own saves leave
// (".tmp" and six letters or digits, regular files, older than the cut) and nothing else.
TEST_F(CommonFileIo, StaleTemporaryFilesOfOurPatternOnlyAreRemoved) {
  // Files made with old set are dated two hours back, well before this cut of one hour.
  const auto cut = std::chrono::system_clock::now() - std::chrono::hours(1);
  const auto make = [&](const std::string& name, bool old) {
    std::ofstream(dir_ / name) << "x";
    if (old) fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  for (const char* name : {".tmpAb12Cd", ".tmp000000", ".tmpZZZZZZ"}) make(name, true);
  make(".tmpFresh1", false);                       // a save in another process, just begun
  // These are all old enough to go, so only the name protects them: five or seven characters after
  // ".tmp", a dash, a missing dot, capitals, or text before or after the pattern.
  for (const char* name : {".tmpAb12C", ".tmpAb12Cd7", ".tmpAb-2Cd", "tmpAb12Cd1", ".TMPAb12Cd", "x.tmpAb12Cd",
                           "rolling-code.json", ".tmpAb12Cd.json"}) {
    make(name, true);
  }
  // The folder and the link below both have matching names and are spared by their type. The link
  // points to an old regular file, so a check that followed links would wrongly take it.
  fs::create_directory(dir_ / ".tmpFolder");
  fs::last_write_time(dir_ / ".tmpFolder", fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::create_symlink(dir_ / "rolling-code.json", dir_ / ".tmpLink01");

  EXPECT_EQ(remove_stale_temp_files(dir_, cut), 3u);
  // In byte order, with capitals before small letters.
  EXPECT_EQ(names(), (std::vector<std::string>{".TMPAb12Cd", ".tmpAb-2Cd", ".tmpAb12C", ".tmpAb12Cd.json",
                                               ".tmpAb12Cd7", ".tmpFolder", ".tmpFresh1", ".tmpLink01",
                                               "rolling-code.json", "tmpAb12Cd1", "x.tmpAb12Cd"}));
  EXPECT_EQ(remove_stale_temp_files(dir_ / "absent", cut), 0u);  // a missing folder is no error
}

TEST(CommonOsError, AppendsTheCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace pelk
