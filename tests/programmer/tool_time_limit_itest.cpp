// A tool run with a time limit: a tool that hangs is killed with its process group and the run
// is reported as timed out; one that ends in time keeps its exit code and output.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "programmer/programmer_info_query.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

fs::path script(const fs::path& dir, const std::string& body) {
  const fs::path path = dir / "tool.sh";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(ToolTimeLimit, HungToolIsKilledAndReportedAsTimedOut) {
  const testing_support::TempDir dir("pelk-time-limit-");
  // The child and the grandchild it leaves behind both hold the pipes; both must go.
  const auto tool = script(dir.path(), "echo started\nsleep 120 &\nsleep 120");
  auto run = run_program_to_completion(tool, "hung", {}, {.time_limit = std::chrono::milliseconds(300)});
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_NE(run->exit_code, 0);
  EXPECT_NE(run->output.find("started"), std::string::npos);
}

TEST(ToolTimeLimit, CancelFlagStopsTheRunBeforeItsLimit) {
  const testing_support::TempDir dir("pelk-time-limit-");
  const auto tool = script(dir.path(), "echo started\nsleep 120");
  std::atomic<bool> cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto run = run_program_to_completion(tool, "cancelled", {}, {.time_limit = std::chrono::seconds(60), .cancel = &cancel});
  canceller.join();
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->cancelled);
  EXPECT_FALSE(run->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(ToolTimeLimit, ToolEndingInTimeKeepsItsResult) {
  const testing_support::TempDir dir("pelk-time-limit-");
  const auto tool = script(dir.path(), "echo out\necho err >&2\nexit 3");
  auto run = run_program_to_completion(tool, "quick", {}, {.time_limit = std::chrono::seconds(60)});
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->output, "out\n\nerr\n");
}

}  // namespace
}  // namespace pelk
