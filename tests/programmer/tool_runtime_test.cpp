/*
 * Checks how a directory is judged to be a complete avrdude runtime, how one is picked from
 * several candidates, and how the picked one becomes file paths and a config argument. The fixture
 * tests build small trees under a temporary directory, with files whose content is a single
 * letter. The search tests pass the candidate roots as arguments, while the tool directory test
 * goes through an environment variable, which belongs to the whole process and therefore has to be
 * unset again before other tests run.
 */
#include "programmer/tool_runtime.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// A scratch tree with runtime directories in various states.
class RuntimeDirs : public testing::Test {
 protected:
  // Returns the directory it was given, so that a call can stand directly inside an expectation.
  // Leaving out tarnwick.conf gives the incomplete variant.
  fs::path make_runtime(const fs::path& dir, bool with_tarnwick = true) {
    fs::create_directories(dir);
    touch(dir / "avrdude");
    touch(dir / "avrdude.conf");
    if (with_tarnwick) touch(dir / "tarnwick.conf");
    return dir;
  }
  // The temporary stream is closed at the end of the statement, so the file is on disk when the
  // call returns.
  static void touch(const fs::path& file) { std::ofstream(file) << "x"; }

  // Must stay declared before root_, which is initialised from its path.
  testing_support::TempDir temp_{"pelk-runtime-"};
  fs::path root_ = temp_.path();
};

TEST_F(RuntimeDirs, CompletenessNeedsThreeRegularFiles) {
  EXPECT_TRUE(is_complete_runtime_dir(make_runtime(root_ / "full")));
  EXPECT_FALSE(is_complete_runtime_dir(make_runtime(root_ / "partial", false)));
  EXPECT_FALSE(is_complete_runtime_dir(root_ / "absent"));
  // A directory named avrdude.conf does not count; a link to a file does.
  const fs::path odd = root_ / "odd";
  // Creates avrdude.conf itself as a directory, together with its parent; the other two names are
  // then proper files, so only this one can decide the result.
  fs::create_directories(odd / "avrdude.conf");
  touch(odd / "avrdude");
  touch(odd / "tarnwick.conf");
  EXPECT_FALSE(is_complete_runtime_dir(odd));
  const fs::path linked = make_runtime(root_ / "linked", false);
  touch(root_ / "real-tarnwick.conf");
  // The directory was made without tarnwick.conf because create_symlink fails when the name is
  // already taken.
  fs::create_symlink(root_ / "real-tarnwick.conf", linked / "tarnwick.conf");
  EXPECT_TRUE(is_complete_runtime_dir(linked));
}

// All three candidates start out complete and are then spoiled one after the other, so each step
// shows which one comes next: resources, executable directory, source tree.
TEST_F(RuntimeDirs, SearchOrderPrefersCompleteCandidatesInTurn) {
  const fs::path resources = root_ / "res";
  const fs::path exe = root_ / "bin";
  const fs::path source = root_ / "src";
  make_runtime(resources / "avrdude");
  make_runtime(exe / "avrdude");
  make_runtime(source / "resources" / "avrdude");
  EXPECT_EQ(find_avrdude_runtime_dir(resources, exe, source), resources / "avrdude");

  // A resource runtime without tarnwick.conf is passed over.
  fs::remove(resources / "avrdude" / "tarnwick.conf");
  EXPECT_EQ(find_avrdude_runtime_dir(resources, exe, source), exe / "avrdude");
  fs::remove_all(exe / "avrdude");
  EXPECT_EQ(find_avrdude_runtime_dir(resources, exe, source), source / "resources" / "avrdude");
  EXPECT_EQ(find_avrdude_runtime_dir(std::nullopt, std::nullopt, source), source / "resources" / "avrdude");
}

// None of these directories is ever created. A candidate is present when its argument holds a
// value, whether or not the path exists.
TEST_F(RuntimeDirs, WithoutACompleteCandidateTheFirstPresentOneIsChosen) {
  const fs::path source = root_ / "src";
  EXPECT_EQ(find_avrdude_runtime_dir(root_ / "res", root_ / "bin", source), root_ / "res" / "avrdude");
  EXPECT_EQ(find_avrdude_runtime_dir(std::nullopt, root_ / "bin", source), root_ / "bin" / "avrdude");
  EXPECT_EQ(find_avrdude_runtime_dir(std::nullopt, std::nullopt, source), source / "resources" / "avrdude");
}

TEST_F(RuntimeDirs, PathsAreCanonicalWhenTheDirectoryExists) {
  const fs::path real = make_runtime(root_ / "real");
  fs::create_directory_symlink(real, root_ / "via-link");
  const auto paths = runtime_paths_for_dir(root_ / "via-link" / ".");
  // The expectation is canonical as well, since the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(paths.avrdude_exe, fs::canonical(real) / "avrdude");
  EXPECT_EQ(paths.avrdude_conf, fs::canonical(real) / "avrdude.conf");
  EXPECT_EQ(paths.tarnwick_conf, fs::canonical(real) / "tarnwick.conf");
  // A missing directory is kept as given.
  EXPECT_EQ(runtime_paths_for_dir(root_ / "missing").avrdude_conf, root_ / "missing" / "avrdude.conf");
}

TEST_F(RuntimeDirs, ToolDirVariableNamesTheRuntimeOutright) {
  const fs::path chosen = root_ / "vendor";  // need not be complete
  fs::create_directories(chosen);
  ::setenv(kToolDirEnvironmentVariable, chosen.c_str(), 1);
  // The parent of the made runtime is res, the resource directory. A complete runtime waits there,
  // yet the incomplete directory from the variable wins.
  const auto paths = init_avrdude_runtime(make_runtime(root_ / "res" / "avrdude").parent_path());
  ::unsetenv(kToolDirEnvironmentVariable);
  EXPECT_EQ(paths.avrdude_exe, fs::canonical(chosen) / "avrdude");

  ::setenv(kToolDirEnvironmentVariable, "", 1);
  EXPECT_EQ(init_avrdude_runtime(root_ / "res").avrdude_conf, fs::canonical(root_ / "res" / "avrdude") / "avrdude.conf");
  ::unsetenv(kToolDirEnvironmentVariable);
}

TEST_F(RuntimeDirs, TarnwickConfigIsCheckedWhenItIsAdded) {
  const auto intact = runtime_paths_for_dir(make_runtime(root_ / "intact"));
  std::vector<std::string> args = {"-C", "x"};
  ASSERT_TRUE(add_tarnwick_config(args, intact));
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[2], "-C");
  // The plus sign makes avrdude read the file in addition to its main configuration instead of
  // replacing it.
  EXPECT_EQ(args[3], "+" + intact.tarnwick_conf.string());

  const auto broken = runtime_paths_for_dir(make_runtime(root_ / "broken", false));
  std::vector<std::string> untouched;
  auto status = add_tarnwick_config(untouched, broken);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "当前 AVRDUDE 运行时文件不完整：缺少 tarnwick.conf（" + broken.tarnwick_conf.string() + "）");
  // A refusal must leave the argument list as it was, without a lone -C at its end.
  EXPECT_TRUE(untouched.empty());
}

TEST(BuildTimeSourceDir, IsThisSourceTree) {
  // Both sides are made canonical so that two spellings of the same directory compare equal.
  EXPECT_EQ(fs::canonical(build_time_source_dir()), fs::canonical(PELK_SOURCE_DIR));
}

}  // namespace
}  // namespace pelk
