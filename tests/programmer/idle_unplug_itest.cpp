// A programmer unplugged while it is connected and idle, through the real pelk-headless with the
// device simulator on a pseudo-terminal: without any call from the page the back end notices
// that it went away, gives its port back and broadcasts "programmer-gone"; the programmer
// plugged in again (a new simulator on a new port) is found and connected as before.

#include <sys/file.h>

#include <chrono>

#include "operations/sim_session.hpp"
#include "programmer/linux/flock_session_lock.hpp"

namespace pelk {
namespace {

using namespace sim_session;

const std::string kChip = "pelk6f346b";
// A guard against a back end that never says anything, many times the watch's two looks.
constexpr std::chrono::seconds kQuietGuard{20};

// The serial programmer's lock file in the workspace's runtime folder, named as the back end
// names it.
fs::path port_lock_file(const Workspace& workspace, std::string port) {
  for (char& c : port) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-' && c != '_') c = '_';
  }
  return workspace.path("runtime-dir") / ("Kestrune.PelkProgrammer.Serial." + port + ".lock");
}

bool port_lock_free(const Workspace& workspace, const std::string& port) {
  return acquire_flock_session_lock(port_lock_file(workspace, port)).ok();
}

// Reads the host's output until the broadcast `event`; none when the host ended or stayed quiet.
std::optional<json> next_event(Headless& app, const std::string& event) {
  while (auto line = app.process().read_line(kQuietGuard)) {
    const json message = json::parse(*line);
    if (message.value("event", "") == event) return message["payload"];
  }
  return std::nullopt;
}

std::string connected_port(Headless& app, const std::string& id) {
  const json reply = app.wait_for(app.send("connect_programmer", {{"deviceId", id}})).reply;
  EXPECT_EQ(reply.value("ok", false), true) << reply;
  return reply.contains("result") ? reply["result"].value("endpoint", "") : "";
}

TEST(IdleUnplug, TheBackEndEndsTheSessionAndTellsThePageThenTheProgrammerConnectsAgain) {
  Workspace workspace;
  workspace.seat(kChip);
  auto device = std::make_unique<DeviceSimulator>(workspace);
  ASSERT_FALSE(device->device_id().empty()) << "the device simulator did not start";
  Headless app(workspace);

  const std::string port = connected_port(app, device->device_id());
  ASSERT_FALSE(port.empty());
  ASSERT_FALSE(port_lock_free(workspace, port)) << "the session holds the port";

  device->unplug();
  const auto gone = next_event(app, "programmer-gone");
  ASSERT_TRUE(gone) << "no event after the unplug";
  EXPECT_EQ(*gone, (json{{"deviceId", device->device_id()}}));
  EXPECT_TRUE(port_lock_free(workspace, port)) << "the gone programmer's port is given back";

  // Plugged in again: the simulator comes up on a port of its own and connects as before.
  device = std::make_unique<DeviceSimulator>(workspace);
  ASSERT_FALSE(device->device_id().empty());
  const json listed = app.wait_for(app.send("enumerate_programmers", json::object())).reply;
  ASSERT_EQ(listed.value("ok", false), true) << listed;
  ASSERT_EQ(listed["result"].size(), 1u) << listed;
  const std::string again = connected_port(app, device->device_id());
  EXPECT_FALSE(again.empty());
  EXPECT_FALSE(port_lock_free(workspace, again));
}

}  // namespace
}  // namespace pelk
