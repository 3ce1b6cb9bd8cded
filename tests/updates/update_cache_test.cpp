/*
 * Checks the update cache against real files in temporary folders, and the progress arithmetic on
 * fixed numbers. Names are built first, then looked up again: a package is found by name and
 * version, and its companions by a newer or an older naming. Temporary files share the folder, and
 * their name pattern together with a lock decides what the start-up clean-up may delete. A
 * firmware copy made for the flasher starts with the same prefix but ends in an extension, which
 * keeps it out of that clean-up.
 */
#include "updates/update_cache.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/file_io.hpp"
#include "support/file_text.hpp"
#include "support/killed_owner.hpp"
#include "support/temp_dir.hpp"
#include "updates/download_progress.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_text;

TEST(UpdateCache, PackageAndCompanionNames) {
  const fs::path folder = "/cache";
  EXPECT_EQ(*update_package_path(folder, "app", "1.1.26", std::nullopt), "/cache/app-1.1.26");
  EXPECT_EQ(*update_package_path(folder, "fw", "1.0.5", "intel-hex"), "/cache/fw-1.0.5.hex");
  EXPECT_EQ(*update_package_path(folder, "fw", "1.0.5", "raw-bin"), "/cache/fw-1.0.5.bin");
  // The format is compared with its case, so a different spelling is an error and not a package
  // without extension.
  EXPECT_EQ(update_package_path(folder, "fw", "1.0.5", "Intel-HEX").error(), "固件 imageFormat 不受支持");
  EXPECT_EQ(new_sidecar_path("/cache/fw-1.0.5.hex", "json"), "/cache/fw-1.0.5.hex.json");
  EXPECT_EQ(new_sidecar_path("/cache/", "json"), "/cache/.json");
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:d"}) EXPECT_FALSE(is_plain_cache_name_part(bad)) << bad;
  // The length is given because a plain literal would end at the zero byte and test just "a".
  EXPECT_FALSE(is_plain_cache_name_part(std::string("a\0b", 3)));
  EXPECT_TRUE(is_plain_cache_name_part("app-1.1.26+build.7"));
}

TEST(UpdateCache, SidecarFallsBackToTheOlderName) {
  TempDir dir("pelk-cache-");
  const fs::path app = dir.path() / "app-1.1.26";
  write_text(app, "x");
  // The older scheme replaces the extension, and ".26" counts as one, which turns app-1.1.26 into
  // app-1.1.sig. This name is the answer even though no such file exists.
  EXPECT_EQ(sidecar_path(app, "sig"), dir.path() / "app-1.1.sig");
  write_text(dir.path() / "app-1.1.26.sig", "s");
  EXPECT_EQ(sidecar_path(app, "sig"), dir.path() / "app-1.1.26.sig");
  const fs::path fw = dir.path() / "fw-1.0.5.hex";
  EXPECT_EQ(sidecar_path(fw, "json"), dir.path() / "fw-1.0.5.json");
}

TEST(UpdateCache, FindsPackagesNeverCompanions) {
  TempDir dir("pelk-cache-");
  write_text(dir.path() / "fw-1.0.5", "x");
  write_text(dir.path() / "fw-1.0.5.json", "{}");
  write_text(dir.path() / "app-1.1.26.sig", "s");
  fs::create_directory(dir.path() / "fw-1.0.6.hex");
  // With no fw-1.0.5.hex in the folder yet, the name without extension is accepted. Once that file
  // exists, at the end of the test, it is preferred.
  EXPECT_EQ(*find_cached_update_package(dir.path(), "fw", "1.0.5", "hex"), dir.path() / "fw-1.0.5");
  // The name matches, but it is a folder, so it does not count as a package.
  EXPECT_EQ(find_cached_update_package(dir.path(), "fw", "1.0.6", "hex").error(), "没有找到已校验的更新包");
  EXPECT_EQ(find_cached_update_package(dir.path(), "app", std::nullopt, std::nullopt).error(), "没有找到已校验的更新包");
  // Without a version the extension is not used to choose.
  EXPECT_EQ(*find_cached_update_package(dir.path(), "fw", std::nullopt, "ignored"), dir.path() / "fw-1.0.5");
  EXPECT_EQ(find_cached_update_package(dir.path() / "missing", "fw", std::nullopt, std::nullopt).error(), "没有已校验的更新包");
  write_text(dir.path() / "fw-1.0.5.hex", "y");
  EXPECT_EQ(*find_cached_update_package(dir.path(), "fw", "1.0.5", "hex"), dir.path() / "fw-1.0.5.hex");
}

// A process that starts a download into `folder` and is killed with SIGKILL while it runs:
// its temporary file stays, unlocked. Answers the file's name.
std::string download_killed_midway(const fs::path& folder) {
  // The second callback has nothing to do, as the file's name is all this test needs.
  return testing_support::name_left_by_killed_owner([&] { return TempFile::create_in(folder); }, [](const fs::path&) {});
}

TEST(UpdateCache, StartUpRemovesTheDownloadsOfGoneProcessesWhateverTheirAge) {
  TempDir dir("pelk-cache-");
  // Sets the write time back by the given minutes, to show that age plays no part in the clean-up.
  const auto age = [&](const char* name, std::chrono::minutes minutes) {
    write_text(dir.path() / name, "x");
    fs::last_write_time(dir.path() / name, fs::file_time_type::clock::now() - minutes);
  };
  const std::string killed = download_killed_midway(dir.path());
  ASSERT_FALSE(killed.empty());
  age(".tmpAbC123", std::chrono::minutes(0));       // left by a download that died a moment ago
  age(".tmpDeF456", std::chrono::minutes(11));      // ... and long ago
  auto running = TempFile::create_in(dir.path());   // a download running now keeps its file
  ASSERT_TRUE(running.ok()) << running.error();
  age("app-1.1.26", std::chrono::minutes(60));      // packages and companions are never touched
  age("app-1.1.26.json", std::chrono::minutes(60));
  age(".tmpAbC123.hex", std::chrono::minutes(60));  // not a name of ours
  age(".tmpAb-123", std::chrono::minutes(60));
  // The three are the killed process's file and the two .tmp names with six letters or digits, one
  // fresh and one old. The running download is spared although its name has the same form.
  EXPECT_EQ(remove_orphaned_update_downloads(dir.path()), 3u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {".tmpAb-123", ".tmpAbC123.hex", running->path().filename().string(),
                                       "app-1.1.26", "app-1.1.26.json"};
  // The running download's name is random, so its place in the order is known only after sorting.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(remove_orphaned_update_downloads(dir.path() / "missing"), 0u);
  // A download's temporary file is never taken for a package.
  EXPECT_FALSE(is_update_package_file(running->path()));
  // The prefix alone does not rule a file out as a package: with .hex behind it the name is
  // accepted.
  EXPECT_TRUE(is_update_package_file(dir.path() / ".tmpAbC123.hex"));
}

TEST(UpdateProgress, PacerSendsTheFirstEveryNewPercentTheLastAndOneAfterAPause) {
  using std::chrono::milliseconds;
  struct Step {
    std::uint8_t progress;
    int at_ms;
    bool last;
    bool due;
  };
  // The pause is counted from the last record sent, not from the last call: the step at 119 is
  // refused, and the one at 120 is still measured from 20. At 160 just 40 ms have passed, so the
  // last flag alone makes it due.
  const Step steps[] = {
      {0, 0, false, true},      // the first
      {0, 10, false, false},    // nothing moved
      {1, 20, false, true},     // a new percentage
      {1, 119, false, false},   // 99 ms after the last record
      {1, 120, false, true},    // 100 ms after it
      {1, 150, false, false},
      {1, 160, true, true},     // the run's last step
      {0, 170, false, true},    // a percentage that differs, also downwards (a new phase)
  };
  ProgressPacer pacer;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (const auto& step : steps) {
    EXPECT_EQ(pacer.due(step.progress, start + milliseconds(step.at_ms), step.last), step.due) << step.at_ms;
  }
}

TEST(UpdateProgress, PercentAgainstAtLeastOneAndSaturating) {
  EXPECT_EQ(progress_percent(0, 0), 0);
  // A total of 0 is taken as 1, which avoids a division by zero: 1 * 100 / 1 = 100. Below, 300 of
  // 200 would be 150 and is capped at 100.
  EXPECT_EQ(progress_percent(1, 0), 100);
  EXPECT_EQ(progress_percent(50, 200), 25);
  EXPECT_EQ(progress_percent(300, 200), 100);
  EXPECT_EQ(progress_percent(UINT64_MAX, UINT64_MAX), 1);  // the product saturates at 2^64 - 1
  EXPECT_EQ(update_progress_text({"application", "completed", 100, 3, 3, "更新包已校验", false, 7}),
            R"({"kind":"application","phase":"completed","progress":100,"bytesDownloaded":3,"totalBytes":3,)"
            R"("message":"更新包已校验","cancellable":false,"elapsedMs":7})");
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

TEST(UpdateCache, FirmwareFileForTheFlasher) {
  TempDir dir("pelk-cache-");
  const fs::path upper = dir.path() / "x.HEX";
  write_text(upper, "hex");
  // The extension is matched without regard to case, so the file can be used as it is and no copy
  // is made.
  EXPECT_EQ(*prepare_firmware_upgrade_copy(upper, "hex"), std::nullopt);
  // None of these has the extension: a name that is just ".hex" counts as a file name with a
  // leading dot and no extension.
  for (const char* name : {"x", "x.bin", ".hex"}) {
    write_text(dir.path() / name, std::string("bytes of ") + name);
    auto copy = prepare_firmware_upgrade_copy(dir.path() / name, "hex");
    // The result has two layers: the outer one tells failure from success, the inner one whether a
    // copy was needed.
    ASSERT_TRUE(copy && *copy) << name;
    const std::string copy_name = (*copy)->filename().string();
    EXPECT_EQ(copy_name.size(), std::string(".tmpXXXXXX.hex").size()) << copy_name;
    EXPECT_EQ(copy_name.rfind(".tmp", 0), 0u);
    EXPECT_EQ(testing_support::read_text(**copy), std::string("bytes of ") + name);
    // The copy belongs to the caller, who has to remove it.
    fs::remove(**copy);
  }
  // Only the start is compared, as the text behind it depends on the system's reason.
  EXPECT_EQ(prepare_firmware_upgrade_copy(dir.path() / "missing.bin", "hex").error().rfind("准备固件升级文件失败：", 0), 0u);
}

}  // namespace
}  // namespace pelk
