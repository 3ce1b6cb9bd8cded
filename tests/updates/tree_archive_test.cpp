// Unpacking a tree's package with the real libarchive, and with a library that cannot
// allocate its reader or writer.

#include "updates/linux/tree_archive.hpp"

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

std::string one_file_archive(const fs::path& work) {
  fs::create_directories(work / "tree");
  write_text(work / "tree" / "a.txt", "a");
  EXPECT_EQ(run_tool({"/usr/bin/tar", "-cf", (work / "a.tar").string(), "-C", (work / "tree").string(), "."}).status, 0);
  return read_text(work / "a.tar");
}

TEST(TreeArchive, UnpacksIntoTheFolder) {
  TempDir dir("pelk-tree-archive-");
  const std::string package = one_file_archive(dir.path());
  auto library = archive_library();
  ASSERT_TRUE(library) << library.error();
  fs::create_directories(dir.path() / "out");
  ASSERT_TRUE(unpack_tree_archive(**library, as_bytes(package), dir.path() / "out"));
  EXPECT_EQ(read_text(dir.path() / "out" / "a.txt"), "a");
}

// A library out of memory answers null for its reader or writer; that is an error, not a
// null handed on to every later call.
TEST(TreeArchive, ALibraryThatCannotStartIsAnError) {
  TempDir dir("pelk-tree-archive-");
  const std::string package = one_file_archive(dir.path());
  auto library = archive_library();
  ASSERT_TRUE(library) << library.error();
  ArchiveLibrary no_reader = **library;
  no_reader.read_new = []() -> archive* { return nullptr; };
  ArchiveLibrary no_writer = **library;
  no_writer.write_disk_new = []() -> archive* { return nullptr; };
  fs::create_directories(dir.path() / "out");
  for (const ArchiveLibrary* failing : {&no_reader, &no_writer}) {
    const Status unpacked = unpack_tree_archive(*failing, as_bytes(package), dir.path() / "out");
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error(), "the archive library cannot start: out of memory");
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

}  // namespace
}  // namespace pelk
