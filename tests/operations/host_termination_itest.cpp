// How pelk-headless ends when it is told to from outside, and what a killed host leaves: a
// termination request (SIGTERM, SIGINT, SIGHUP) during a read whose tool is silent stops the
// tool, answers the read and removes its temporary folder before the host exits; a host killed
// outright (SIGKILL) cannot, and the next start of either host removes the folder it left,
// while the folder of a read another instance is running stays.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sim_session.hpp"

namespace pelk::sim_session {
namespace {

using testing_support::process_gone;

// Waits (bounded) until a tool of the workspace has started; its pids.
std::vector<pid_t> wait_for_tool(const Workspace& workspace) {
  std::vector<pid_t> pids = workspace.tool_pids();
  for (int tries = 0; pids.empty() && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids = workspace.tool_pids();
  }
  return pids;
}

// Starts a read of the seated chip whose tool stays silent until it is killed; the tool's pids.
std::vector<pid_t> start_silent_read(const Workspace& workspace, Headless& app, const DeviceSimulator& device) {
  app.start("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}, {"regions", {"flash"}}});
  return wait_for_tool(workspace);
}

class HostTermination : public ::testing::TestWithParam<int> {};

TEST_P(HostTermination, StopsTheSilentToolAndRemovesTheRunsFolderBeforeTheHostExits) {
  Workspace workspace;
  workspace.seat("pelk6f346b", {{"hang", true}});
  DeviceSimulator device(workspace);
  Headless app(workspace);
  const auto tools = start_silent_read(workspace, app, device);
  ASSERT_FALSE(tools.empty()) << "the read's tool never started";
  ASSERT_EQ(workspace.temporary_entries().size(), 1u) << "the read keeps its files in one folder";

  app.process().signal(GetParam());
  // Every call is answered before the host ends; then it exits by itself.
  const auto outcome = app.wait_for(1);
  EXPECT_EQ(outcome.reply["ok"], false) << outcome.reply;
  EXPECT_EQ(app.process().wait(), 0);
  for (const pid_t pid : tools) EXPECT_TRUE(process_gone(pid)) << "tool " << pid << " outlived its host";
  EXPECT_TRUE(workspace.temporary_entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, HostTermination, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : info.param == SIGINT ? "Sigint" : "Sighup");
                         });

TEST(KilledHost, TheNextStartRemovesTheFolderItLeftAndKeepsThoseOfARunningInstance) {
  Workspace workspace;
  workspace.seat("pelk6f346b", {{"hang", true}});
  DeviceSimulator device(workspace);

  auto killed = std::make_unique<Headless>(workspace);
  const auto orphaned_tools = start_silent_read(workspace, *killed, device);
  ASSERT_FALSE(orphaned_tools.empty());
  killed->process().kill_now();
  killed->process().wait();
  for (const pid_t pid : orphaned_tools) ::kill(pid, SIGKILL);  // a killed host cannot stop its tool
  const auto left = workspace.temporary_entries();
  ASSERT_EQ(left.size(), 1u) << "the killed host's folder";

  // A second instance runs a read of its own (and so holds a folder) while a third starts.
  fs::remove(workspace.path("argv.jsonl"));
  Headless running(workspace);
  ASSERT_FALSE(start_silent_read(workspace, running, device).empty());
  Headless next(workspace);
  EXPECT_EQ(next.wait_for(next.send("transport_status", json::object())).reply["ok"], true);  // started up

  const auto entries = workspace.temporary_entries();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), left.front()), 0) << "the killed host's folder stayed";
  running.process().signal(SIGTERM);
  EXPECT_EQ(running.process().wait(), 0);
}

}  // namespace
}  // namespace pelk::sim_session
