// Owned temporary directories: removed with their files when their owner lets go, and swept
// at a later start only when their owner is gone (killed), whatever their age; another
// program's temporary directories and those of running owners are never touched.

#include "common/owned_temp_dir.hpp"

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "support/killed_owner.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// A process that makes an owned directory in `folder` and is killed with SIGKILL while it
// holds it. Answers the directory's name.
std::string owner_killed_midway(const fs::path& folder) {
  return testing_support::name_left_by_killed_owner(
      [&] { return OwnedTempDir::create_in(folder); },
      [](const fs::path& dir) { std::ofstream(dir / "flash.hex") << ":00000001FF\n"; });
}

class OwnedTempDirs : public testing::Test {
 protected:
  testing_support::TempDir temp{"pelk-owned-temp-"};
  fs::path folder() const { return temp.path(); }
};

TEST_F(OwnedTempDirs, TheDirectoryGoesWithItsOwner) {
  fs::path path;
  {
    auto dir = OwnedTempDir::create_in(folder());
    ASSERT_TRUE(dir.ok()) << dir.error();
    path = dir->path();
    EXPECT_TRUE(path.filename().string().starts_with(".tmp"));
    EXPECT_EQ(path.filename().string().size(), 10u);
    std::ofstream(path / "flash.bin") << "x";
    OwnedTempDir moved = std::move(*dir);
    EXPECT_TRUE(fs::exists(path / "flash.bin"));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(OwnedTempDirs, TheSweepRemovesOnlyDirectoriesWhoseOwnerIsGone) {
  const std::string killed = owner_killed_midway(folder());
  ASSERT_FALSE(killed.empty());
  auto running = OwnedTempDir::create_in(folder());  // a run going on now, in this process
  ASSERT_TRUE(running.ok()) << running.error();
  fs::create_directory(folder() / ".tmpOther1");  // another program's: no owner file
  fs::create_directory(folder() / "pelk-notemp");  // not a temporary name, owner file or not
  std::ofstream(folder() / "pelk-notemp" / kTempDirOwnerFile) << "";
  std::ofstream(folder() / ".tmpFile01") << "";  // a file, not a directory
  fs::create_directory_symlink(folder() / killed, folder() / ".tmpLink01");  // never followed

  EXPECT_EQ(remove_orphaned_temp_dirs(folder()), 1u);
  EXPECT_FALSE(fs::exists(folder() / killed));
  EXPECT_TRUE(fs::exists(running->path()));
  for (const char* kept : {".tmpOther1", "pelk-notemp", ".tmpFile01"}) EXPECT_TRUE(fs::exists(folder() / kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(folder() / ".tmpLink01"));
  EXPECT_EQ(remove_orphaned_temp_dirs(folder() / "absent"), 0u);
}

}  // namespace
}  // namespace pelk
