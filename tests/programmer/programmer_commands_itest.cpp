// The four programmer commands through the real pelk-headless: discovery of the simulated
// programmer on a pseudo-terminal, connect / probe / disconnect with the tool simulator as
// runtime, and the exclusive WinUSB lock between two application processes.

#include <signal.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "programmer/linux/flock_session_lock.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ChildProcess;

const std::string build_dir = PELK_BUILD_DIR;
// Both ids are served by winusb_and_hid_nodes with one usbSerial, so they stand for two interfaces
// of the same programmer.
const std::string winusb_id = "USB\\VID_16C0&PID_05DF&MI_03\\SIM-WINUSB";
const std::string hid_id = "USB\\VID_16C0&PID_05DF&MI_00\\SIM-HID";
// Compared with the whole error text of a reply, so it must match the application's wording
// exactly.
const std::string refused_by_other = "烧录器已被其他软件连接，请先断开另一软件中的设备。";

// The folder through which the processes of one test meet: node list, simulator state, runtime
// folder and logs. Declare it before the processes, so that it is destroyed after them.
class Workspace {
 public:
  // XDG_RUNTIME_DIR of each Headless points at this folder, so it has to exist before the first
  // one starts, and two instances of a workspace share it.
  Workspace() { fs::create_directories(path("runtime-dir")); }
  fs::path path(const std::string& name) const { return dir_.path() / name; }

 private:
  testing_support::TempDir dir_{"pelk-programmer-itest-"};
};

// One pelk-headless process answering requests one at a time.
class Headless {
 public:
  Headless(const Workspace& workspace, std::map<std::string, std::string> environment)
      : process_(build_dir + "/pelk-headless", {"--data-dir", workspace.path("data").string()},
                 with_defaults(workspace, std::move(environment))) {}

  // Blocks until the reply carrying its own id arrives. Lines without an id or with another one
  // are dropped, so the answer to a request sent directly through process() is lost if it comes in
  // during a call.
  json call(const std::string& command, const json& args = json::object()) {
    const int id = ++next_id_;
    process_.write_line(json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    while (auto line = process_.read_line()) {
      const json reply = json::parse(*line);
      if (reply.contains("id") && reply["id"] == id) return reply;
    }
    // Reached when the process closes its output. The made-up failure lets the caller's checks on
    // "ok" or "error" fail with a readable text.
    return json{{"ok", false}, {"error", "pelk-headless ended"}};
  }

  ChildProcess& process() { return process_; }

 private:
  // emplace leaves a key that is already there, so a test's own value wins over the default, as
  // when PELK_TOOL_DIR is pointed at the stock avrdude runtime.
  static std::map<std::string, std::string> with_defaults(const Workspace& workspace,
                                                          std::map<std::string, std::string> environment) {
    environment.emplace("PELK_TOOL_DIR", build_dir + "/sim/runtime");
    environment.emplace("PELK_SIM_STATE", workspace.path("state.json").string());
    environment.emplace("XDG_RUNTIME_DIR", workspace.path("runtime-dir").string());
    return environment;
  }

  ChildProcess process_;
  // Incremented before use, so the ids run 1, 2, 3 and so on. Requests written by hand use 100 to
  // stay clear of them.
  int next_id_ = 0;
};

// The device simulator on a fresh pseudo-terminal, its node written for discovery; with
// `extra_args` such as "--log FILE".
class DeviceSimulator {
 public:
  // Waits for the simulator's first line, so the terminal is known once the object exists: "ready
  // /dev/pts/3" gives "/dev/pts/3". Any other line, or an early end, leaves tty_ empty, which the
  // tests assert against before going on.
  explicit DeviceSimulator(const Workspace& workspace, std::vector<std::string> extra_args = {})
      : nodes_(workspace.path("nodes.json")),
        process_(build_dir + "/sim/pelk-device-sim", with_state(workspace, nodes_, std::move(extra_args)), {}) {
    const auto ready = process_.read_line();
    if (ready && ready->starts_with("ready ")) tty_ = ready->substr(6);
  }
  const std::string& tty() const { return tty_; }
  const fs::path& nodes() const { return nodes_; }
  /// Stops the simulator (its port goes away with it) and waits for its end.
  void unplug() {
    // Waiting after the signal matters: when unplug returns the simulator has ended, so nothing
    // more can be answered on its port.
    process_.signal(SIGTERM);
    process_.wait();
  }

 private:
  static std::vector<std::string> with_state(const Workspace& workspace, const fs::path& nodes,
                                             std::vector<std::string> extra) {
    std::vector<std::string> args = {"--state", workspace.path("state.json").string(), "--nodes-out", nodes.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Declared before process_, because members are initialised in declaration order and the
  // simulator's arguments are built from this path.
  fs::path nodes_;
  ChildProcess process_;
  std::string tty_;
};

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next command makes an instance read it. Earlier content is replaced.
void write_nodes(const fs::path& file, const json& nodes) { std::ofstream(file) << nodes.dump(); }

json winusb_and_hid_nodes() {
  return json::array({{{"instanceId", hid_id}, {"deviceClass", "HIDClass"}, {"usbSerial", "pelk-00112233445566778899aabb"}},
                      {{"instanceId", winusb_id}, {"deviceClass", "USBDevice"}, {"usbSerial", "pelk-00112233445566778899aabb"}}});
}

// Walks one serial programmer through its whole session on a single Headless. The id from the
// enumeration feeds each later command, and the checks on the tool log at the end count the runs
// of all the steps together.
TEST(ProgrammerCommands, TheSimulatedProgrammerEnumeratesConnectsProbesAndDisconnects) {
  Workspace workspace;
  DeviceSimulator device(workspace);
  ASSERT_FALSE(device.tty().empty()) << "the device simulator did not start";
  const fs::path argv_log = workspace.path("argv.jsonl");
  Headless app(workspace, {{"PELK_DEVICE_NODES", device.nodes().string()}, {"PELK_SIM_ARGV_LOG", argv_log.string()}});

  const json listed = app.call("enumerate_programmers");
  ASSERT_EQ(listed["ok"], true) << listed;
  ASSERT_EQ(listed["result"].size(), 1u) << listed;
  const json record = listed["result"][0];
  EXPECT_EQ(record["transport"], "serial");
  EXPECT_EQ(record["endpoint"], device.tty());
  EXPECT_EQ(record["port"], device.tty());
  EXPECT_EQ(record["baudRate"], 115200);
  EXPECT_EQ(record["state"], "available");
  // Listing does not ask the programmer for its version; the same field becomes "1.2.3" only in
  // the reply to the connect below.
  EXPECT_EQ(record["firmwareVersion"], "unknown");
  // Pins the number of fields in a record, so a field added or removed shows up here even if no
  // other check names it.
  EXPECT_EQ(record.size(), 21u);

  const json connected = app.call("connect_programmer", {{"deviceId", record["id"]}});
  ASSERT_EQ(connected["ok"], true) << connected;
  EXPECT_EQ(connected["result"]["state"], "connected");
  EXPECT_EQ(connected["result"]["firmwareVersion"], "1.2.3");
  EXPECT_EQ(connected["result"]["serialNumber"], "pelk-00112233445566778899aabb");
  EXPECT_EQ(connected["result"]["targetVoltageWritable"], true);
  EXPECT_EQ(connected["result"]["vppVoltageWritable"], true);

  const json probed = app.call("probe_programmer", {{"deviceId", record["id"]}});
  ASSERT_EQ(probed["ok"], true) << probed;
  EXPECT_EQ(probed["result"]["targetSignature"], "0x1E 95 16");
  EXPECT_EQ(probed["result"]["state"], "connected");

  const json disconnected = app.call("disconnect_programmer", {{"deviceId", record["id"]}});
  // The whole reply is compared, id included. This is the fourth call on app, so a call inserted
  // above changes the expected id.
  EXPECT_EQ(disconnected, json::parse(R"({"id":4,"ok":true,"result":null})"));

  // The serial record took no lock: no tool run carried the session variable.
  std::ifstream log(argv_log);
  int runs = 0;
  for (std::string line; std::getline(log, line); ++runs) {
    EXPECT_TRUE(json::parse(line)["sessionOwner"].is_null()) << line;
  }
  EXPECT_EQ(runs, 3);  // connect, then the probe's own connect and its run
}

// An empty node list must give an empty array rather than an error, while connecting to an id that
// is not in it fails with the disconnected text.
TEST(ProgrammerCommands, ADisappearedProgrammerIsReportedAsDisconnected) {
  Workspace workspace;
  write_nodes(workspace.path("nodes.json"), json::array());
  Headless app(workspace, {{"PELK_DEVICE_NODES", workspace.path("nodes.json").string()}});
  EXPECT_EQ(app.call("enumerate_programmers")["result"], json::array());
  const json gone = app.call("connect_programmer", {{"deviceId", winusb_id}});
  EXPECT_EQ(gone["error"], "设备已断开或未找到");
  // Without a deviceId the command must still be answered, with a failure; had the process ended,
  // call would also return ok false.
  const json missing_arg = app.call("connect_programmer");
  EXPECT_EQ(missing_arg["ok"], false);
}

// Writes the node list in the constructor, before a test body can start an instance that reads it.
// No device simulator runs here: connecting to these nodes needs only the tool simulator.
class WinusbLock : public testing::Test {
 protected:
  WinusbLock() { write_nodes(workspace.path("nodes.json"), winusb_and_hid_nodes()); }
  std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) {
    extra.emplace("PELK_DEVICE_NODES", workspace.path("nodes.json").string());
    return extra;
  }
  Workspace workspace;
};

// Passes the lock from first to second and checks each refusal on the way. Both instances stay
// alive throughout, so only the commands can move the lock.
TEST_F(WinusbLock, ASecondProcessIsRefusedUntilTheFirstDisconnects) {
  const fs::path argv_log = workspace.path("argv.jsonl");
  Headless first(workspace, environment({{"PELK_SIM_ARGV_LOG", argv_log.string()}}));
  Headless second(workspace, environment());

  ASSERT_EQ(first.call("connect_programmer", {{"deviceId", winusb_id}})["ok"], true);
  // Parsing a stream accepts exactly one JSON value, so this works only while the log holds a
  // single line. It has to stay ahead of the repeated connect, which may add another.
  EXPECT_EQ(json::parse(std::ifstream(argv_log))["sessionOwner"], "1");  // the query ran as session owner
  ASSERT_EQ(first.call("connect_programmer", {{"deviceId", winusb_id}})["ok"], true);  // again: same session

  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", winusb_id}})["error"], refused_by_other);
  // Naming a device other than the held one must fail and leave the lock alone; the next line
  // proves that second is still shut out.
  EXPECT_EQ(first.call("disconnect_programmer", {{"deviceId", hid_id}})["error"], "请求断开的设备与当前独占设备不匹配");
  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", winusb_id}})["error"], refused_by_other);

  ASSERT_EQ(first.call("disconnect_programmer", {{"deviceId", winusb_id}})["ok"], true);
  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", winusb_id}})["ok"], true);
  // With the roles swapped, the former holder is refused like any other instance.
  EXPECT_EQ(first.call("connect_programmer", {{"deviceId", winusb_id}})["error"], refused_by_other);
}

TEST_F(WinusbLock, TheLockIsReleasedWhenItsHolderDies) {
  Headless first(workspace, environment());
  ASSERT_EQ(first.call("connect_programmer", {{"deviceId", winusb_id}})["ok"], true);
  Headless second(workspace, environment());
  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", winusb_id}})["error"], refused_by_other);
  // A killed process cannot run its own disconnect, so the lock has to go with it. The wait makes
  // sure that it has ended before second tries again; otherwise the two would race.
  first.process().kill_now();
  first.process().wait();
  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", winusb_id}})["ok"], true);
}

// The knobs make the simulated tool exit with code 1, so the connect fails after it has started
// its query. The failing instance is kept alive while the other connects, so the lock cannot have
// come free merely through its end.
TEST_F(WinusbLock, AFailedInformationQueryGivesTheLockBack) {
  Headless failing(workspace, environment({{"PELK_SIM_KNOBS", R"({"exitCode":1,"errorLines":["avrdude: boom"]})"}}));
  const json failed = failing.call("connect_programmer", {{"deviceId", winusb_id}});
  ASSERT_EQ(failed["ok"], false);
  // Tells a failed query from a refused lock; without it, a lock left by someone else would pass
  // as the failure wanted here.
  EXPECT_NE(failed["error"], refused_by_other);
  Headless other(workspace, environment());
  EXPECT_EQ(other.call("connect_programmer", {{"deviceId", winusb_id}})["ok"], true) << "the failed connect kept the lock";
}

// A serial programmer is held for its session too: two instances never talk to one programmer.
class SerialLock : public testing::Test {
 protected:
  // The simulator takes its paths from workspace, so workspace must stay declared before device.
  SerialLock() : device(workspace) {}
  std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) {
    extra.emplace("PELK_DEVICE_NODES", device.nodes().string());
    return extra;
  }
  // Returns an empty string when nothing is listed, which a test can assert on. An id obtained
  // through one instance is used with the other as well, since both list the same programmer.
  std::string serial_id(Headless& app) {
    const json listed = app.call("enumerate_programmers");
    return listed["result"].empty() ? "" : listed["result"][0]["id"].get<std::string>();
  }
  Workspace workspace;
  DeviceSimulator device;
};

TEST_F(SerialLock, ASecondInstanceSeesTheProgrammerBusyUntilTheFirstDisconnects) {
  ASSERT_FALSE(device.tty().empty()) << "the device simulator did not start";
  Headless first(workspace, environment());
  Headless second(workspace, environment());
  const std::string id = serial_id(first);
  ASSERT_FALSE(id.empty());

  ASSERT_EQ(first.call("connect_programmer", {{"deviceId", id}})["ok"], true);
  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", id}})["error"], refused_by_other);
  EXPECT_EQ(second.call("probe_programmer", {{"deviceId", id}})["error"], refused_by_other);
  // Listing must work without owning the programmer: the busy one stays visible to the instance
  // that was refused.
  EXPECT_EQ(second.call("enumerate_programmers")["result"].size(), 1u) << "it is still listed";

  ASSERT_EQ(first.call("disconnect_programmer", {{"deviceId", id}})["ok"], true);
  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", id}})["ok"], true);
  EXPECT_EQ(first.call("connect_programmer", {{"deviceId", id}})["error"], refused_by_other);
}

TEST_F(SerialLock, AScanThatNoLongerListsTheProgrammerEndsItsSession) {
  ASSERT_FALSE(device.tty().empty()) << "the device simulator did not start";
  const fs::path nodes = workspace.path("listed.json");
  // The first instance reads this copy and the second the simulator's own file, so emptying the
  // copy hides the programmer from the first alone.
  fs::copy_file(device.nodes(), nodes);
  Headless first(workspace, {{"PELK_DEVICE_NODES", nodes.string()}});
  Headless second(workspace, environment());
  const std::string id = serial_id(first);
  ASSERT_EQ(first.call("connect_programmer", {{"deviceId", id}})["ok"], true);
  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", id}})["error"], refused_by_other);

  write_nodes(nodes, json::array());  // unplugged, as the first instance sees it
  // The scan is the step that ends the session. Changing the file does nothing until the first
  // instance enumerates again, so this call must come before the second's connect.
  EXPECT_EQ(first.call("enumerate_programmers")["result"], json::array());
  EXPECT_EQ(second.call("connect_programmer", {{"deviceId", id}})["ok"], true) << "the first instance kept the port";
}

// connect_programmer and probe_programmer run the tool, so they never run beside a device
// operation's tool on the same programmer.
TEST_F(SerialLock, ConnectAndProbeAreRefusedWhileADeviceOperationRuns) {
  ASSERT_FALSE(device.tty().empty()) << "the device simulator did not start";
  const fs::path argv_log = workspace.path("argv.jsonl");
  Headless app(workspace, environment({{"PELK_SIM_KNOBS", R"({"hang":true})"}, {"PELK_SIM_ARGV_LOG", argv_log.string()}}));
  const std::string id = serial_id(app);
  // Written directly instead of through call, which would block: the hanging tool keeps this
  // request unanswered until the cancel below.
  app.process().write_line(json{{"id", 100}, {"cmd", "read_offline_packages"}, {"args", {{"deviceId", id}}}}.dump());
  // The log file appears once the simulated tool has started, so the operation is surely running
  // when the connect is tried. Gives up after 1000 waits of 10 ms, about 10 seconds.
  for (int i = 0; i < 1000 && !fs::exists(argv_log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.call("connect_programmer", {{"deviceId", id}})["error"], "已有设备操作正在运行");
  EXPECT_EQ(app.call("probe_programmer", {{"deviceId", id}})["error"], "已有设备操作正在运行");
  // call drops replies with other ids, so the loop below finds the answer to request 100 only
  // because it comes after the answer to this cancel.
  EXPECT_EQ(app.call("cancel_operation")["result"], true);
  // The cancelled operation is answered once its tool has been stopped: none is left behind.
  json cancelled;
  // Ends at reply 100 or when the process closes its output; in the second case the last line read
  // is what the check below reports.
  while (auto line = app.process().read_line()) {
    cancelled = json::parse(*line);
    if (cancelled.contains("id") && cancelled["id"] == 100) break;
  }
  EXPECT_EQ(cancelled["error"], "CANCELLED") << cancelled;
  // The log must hold one JSON value to parse, so this also fails if the refused connect or probe
  // had started a tool of its own.
  const pid_t tool = json::parse(std::ifstream(argv_log))["pid"].get<pid_t>();
  EXPECT_TRUE(testing_support::process_gone(tool)) << "the cancelled tool " << tool << " still runs";
}

// The information query of connect_programmer runs on the command thread: a hung tool is stopped
// at its limit, and the commands behind it are answered.
TEST_F(SerialLock, AHungInformationQueryIsStoppedAndLaterCommandsAreAnswered) {
  ASSERT_FALSE(device.tty().empty()) << "the device simulator did not start";
  Headless app(workspace, environment({{"PELK_SIM_KNOBS", R"({"hang":true})"}}));
  const std::string id = serial_id(app);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app.call("connect_programmer", {{"deviceId", id}})["error"], "读取烧录器信息超时（20 秒）");
  // The limit is 20 seconds; the bound of 40 leaves as much again for stopping the tool and for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
  // A later command on the same process gets its answer, which shows that the command thread is
  // free again.
  EXPECT_EQ(app.call("transport_status")["result"], "real-linux");
  // app is still running here, so the port can only be free because the failed connect gave it up.
  Headless other(workspace, environment());
  EXPECT_EQ(other.call("connect_programmer", {{"deviceId", id}})["ok"], true) << "the failed connect kept the port";
}

// With the stock tool, connecting reads the programmer's facts over the direct link. A link
// slowed to one byte each 20 ms and cut after the sign-on (the programmer unplugged while the
// facts are read) fails the connect and leaves the port's lock free, rather than answering
// "connected" with every fact unknown.
TEST(ProgrammerCommands, AProgrammerUnpluggedWhileItsFactsAreReadFailsTheConnectAndFreesThePort) {
  Workspace workspace;
  const fs::path exchanges = workspace.path("exchanges.jsonl");
  // Written before the simulator starts, which is given this file as its state. Slow replies widen
  // the gap between the sign-on and the last fact, so the unplugging can land inside it.
  std::ofstream(workspace.path("state.json")) << json{{"knobs", {{"device", {{"splitReplies", 1}}}}}}.dump();
  DeviceSimulator device(workspace, {"--log", exchanges.string()});
  ASSERT_FALSE(device.tty().empty()) << "the device simulator did not start";
  const fs::path port_lock = port_lock_path(device.tty());
  Headless app(workspace, {{"PELK_DEVICE_NODES", device.nodes().string()}, {"PELK_TOOL_DIR", build_dir + "/runtime/avrdude"}});
  const json listed = app.call("enumerate_programmers");
  ASSERT_EQ(listed["result"].size(), 1u) << listed;

  // Sent without waiting for the reply, because the simulator has to be stopped while this connect
  // is still under way.
  app.process().write_line(json{{"id", 100}, {"cmd", "connect_programmer"}, {"args", {{"deviceId", listed["result"][0]["id"]}}}}.dump());
  // The first parameter request shows that the sign-on was answered whole.
  const auto asked_for_parameter = [&] {
    std::ifstream log(exchanges);
    for (std::string line; std::getline(log, line);) {
      if (line.find("\"command\":\"03\"") != std::string::npos) return true;
    }
    return false;
  };
  for (int i = 0; i < 1000 && !asked_for_parameter(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Unplugging before the sign-on was answered would test another case, in which the connect may
  // fail with a different text, so the test stops here instead.
  ASSERT_TRUE(asked_for_parameter()) << "the connect never got past the sign-on";
  device.unplug();

  json reply;
  while (auto line = app.process().read_line()) {
    reply = json::parse(*line);
    if (reply.contains("id") && reply["id"] == 100) break;
  }
  EXPECT_EQ(reply["ok"], false) << reply;
  EXPECT_EQ(reply["error"], "设备已断开或未找到") << reply;
  EXPECT_TRUE(acquire_flock_session_lock(port_lock).ok()) << "the failed connect kept the port's lock";
}

}  // namespace
}  // namespace pelk
