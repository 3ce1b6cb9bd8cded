/*
 * Installs versioned program trees from tar archives and checks the switch between them by running
 * the program behind the "current" link. Archives are built with the system's tar from small trees
 * whose program echoes its version, so the output tells which tree is active. The first test
 * follows install, replacement and rollback through the "current" and "previous" links; the second
 * checks that refused archives leave the active tree in place.
 */
#include "updates/installed_tree.hpp"

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::write_text;

// A tree whose program prints its version, packed as a tar archive.
std::string tree_archive(const fs::path& work, const std::string& version) {
  const fs::path tree = work / ("tree-" + version);
  fs::create_directories(tree / "bin");
  write_text(tree / "bin/pelk-programmer", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(tree / "bin/pelk-programmer", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  write_text(tree / "share.txt", version);
  const fs::path archive = work / ("tree-" + version + ".tar");
  // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(run_tool({"/usr/bin/tar", "-cf", archive.string(), "-C", tree.string(), "."}).status, 0);
  return read_text(archive);
}

// Starts the program through the link, so a dangling link or a lost execute bit counts as a
// failure as well as a wrong version does.
std::string run_current(const fs::path& root) {
  const auto run = run_tool({(root / "current" / kInstalledProgram).string()});
  return run.status == 0 ? run.output : "not runnable";
}

TEST(InstalledTree, InstallsBesideSwapsAndKeepsOnePrevious) {
  TempDir dir("pelk-tree-");
  const fs::path root = dir.path() / "root";
  { auto first = install_tree_archive(root, "1.1.25", as_bytes(tree_archive(dir.path(), "1.1.25")));
    ASSERT_TRUE(first) << first.error(); }
  EXPECT_EQ(run_current(root), "1.1.25\n");
  ASSERT_TRUE(install_tree_archive(root, "1.1.26", as_bytes(tree_archive(dir.path(), "1.1.26"))));
  EXPECT_EQ(run_current(root), "1.1.26\n");
  // The link target is relative to the root and does not contain the temporary folder's path.
  EXPECT_EQ(fs::read_symlink(root / "previous"), "versions/1.1.25");
  ASSERT_TRUE(install_tree_archive(root, "1.1.27", as_bytes(tree_archive(dir.path(), "1.1.27"))));
  EXPECT_FALSE(fs::exists(root / "versions/1.1.25"));  // only one previous tree is kept
  ASSERT_TRUE(roll_back_installed_tree(root));
  EXPECT_EQ(run_current(root), "1.1.26\n");
  // The rollback exchanges the two links: 1.1.27, which was current, becomes the previous tree and
  // stays on disk.
  EXPECT_EQ(fs::read_symlink(root / "previous"), "versions/1.1.27");
}

TEST(InstalledTree, RefusedArchivesLeaveTheTreeAsItWas) {
  TempDir dir("pelk-tree-");
  const fs::path root = dir.path() / "root";
  { auto first = install_tree_archive(root, "1.1.25", as_bytes(tree_archive(dir.path(), "1.1.25")));
    ASSERT_TRUE(first) << first.error(); }

  // An entry that climbs out of the tree.
  const fs::path evil = dir.path() / "evil";
  fs::create_directories(evil / "bin");
  write_text(evil / "bin/pelk-programmer", "#!/bin/sh\necho evil\n");
  write_text(dir.path() / "outside.txt", "x");
  // The second -C switches folders for outside.txt, and the transform puts ../../ before the
  // stored name, giving ../../outside.txt.
  ASSERT_EQ(run_tool({"/usr/bin/tar", "-cf", (dir.path() / "evil.tar").string(), "-C", evil.string(), "bin",
                      "-C", dir.path().string(), "--transform=s,^,../../,", "outside.txt"}).status, 0);
  std::string archive = tree_archive(dir.path(), "1.1.26");
  archive[archive.size() / 3] ^= 0x5A;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"climbing entry", read_text(dir.path() / "evil.tar")},
      {"not an archive", "garbage"},
      {"no program", [&] {
         // This lambda is called while the table is being built, so its archive is ready before
         // the loop starts.
         fs::create_directories(dir.path() / "empty");
         write_text(dir.path() / "empty/readme", "x");
         run_tool({"/usr/bin/tar", "-cf", (dir.path() / "empty.tar").string(), "-C", (dir.path() / "empty").string(), "."});
         return read_text(dir.path() / "empty.tar");
       }()},
  };
  for (const auto& c : cases) {
    // Each case uses the same new version, so a folder left behind by one refusal would be noticed
    // by the check on versions/1.1.26.
    EXPECT_FALSE(install_tree_archive(root, "1.1.26", as_bytes(c.bytes))) << c.name;
    EXPECT_EQ(run_current(root), "1.1.25\n") << c.name;
    EXPECT_FALSE(fs::exists(root / "versions/1.1.26")) << c.name;
  }
  // The archive is well formed here; the version is refused because it names a folder below
  // versions, and ../x would lead out of it.
  EXPECT_FALSE(install_tree_archive(root, "../x", as_bytes(tree_archive(dir.path(), "1.1.26"))));
}

}  // namespace
}  // namespace pelk
