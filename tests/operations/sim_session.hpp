#pragma once
// Test support for the integration tests of the target operations and the power commands: a
// private workspace with the simulators' state file, the device simulator on a pseudo-terminal
// and one pelk-headless process with the tool simulator as its runtime.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "support/child_process.hpp"

namespace pelk::sim_session {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ChildProcess;

inline const std::string build_dir = PELK_BUILD_DIR;

/// Debian's avrdude and its part definitions, where the stock-tool tests find them.
inline const fs::path debian_avrdude = "/usr/bin/avrdude";
inline const fs::path debian_avrdude_conf = "/etc/avrdude.conf";

inline json read_json_file(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

inline void write_json_file(const fs::path& path, const json& value) { std::ofstream(path) << value.dump(2); }

/// Records of one run: the run's stage up to the final "done" at 100, never going back.
inline void expect_progress_ending_in_done(const std::vector<json>& records, const std::string& stage,
                                           const std::string& done_message) {
  ASSERT_GE(records.size(), 2U);
  int last = -1;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i]["stage"], stage) << records[i];
    EXPECT_GE(records[i]["progress"].get<int>(), last);
    last = records[i]["progress"].get<int>();
  }
  const json& done = records.back();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["progress"], 100);
  EXPECT_EQ(done["message"], done_message);
  EXPECT_EQ(done["cancellable"], false);
  EXPECT_TRUE(done["region"].is_null());
}

/// Whether one tool run's arguments hold `item`.
inline bool has_item(const json& argv, const std::string& item) {
  return std::find(argv.begin(), argv.end(), item) != argv.end();
}

/// The "-U" items of one tool run, in order.
inline std::vector<std::string> memory_items(const json& argv) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "-U") items.push_back(argv[i + 1]);
  }
  return items;
}

/// A private folder per test: the shared state file, the back end's data and temporary
/// directories, the tool's invocation log.
class Workspace {
 public:
  Workspace() : dir_(fs::temp_directory_path() / ("pelk-operations-itest-" + std::to_string(::getpid()) + "-" + test_name())) {
    fs::remove_all(dir_);
    for (const char* sub : {"tmp", "data", "runtime-dir"}) fs::create_directories(dir_ / sub);
  }
  ~Workspace() { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }
  fs::path state() const { return path("state.json"); }

  /// A runtime folder "stock-runtime" as scripts/stage-runtime makes it for the user from
  /// Debian's avrdude; staging it again keeps what is there.
  std::string stock_runtime() const {
    const fs::path runtime = path("stock-runtime");
    fs::create_directories(runtime);
    fs::copy_file(debian_avrdude, runtime / "avrdude", fs::copy_options::skip_existing);
    fs::copy_file(debian_avrdude_conf, runtime / "avrdude.conf", fs::copy_options::skip_existing);
    fs::copy_file(fs::path(PELK_SOURCE_DIR) / "resources/avrdude/tarnwick.conf", runtime / "tarnwick.conf",
                  fs::copy_options::skip_existing);
    return runtime.string();
  }

  /// Seats a fresh chip of `part` in a new state file and merges `knobs` into it.
  void seat(const std::string& part, const json& knobs = json::object()) const {
    ChildProcess seat(build_dir + "/sim/pelk-tool-sim", {"--state", state().string(), "--sim-seat", part}, {});
    while (seat.read_line()) {
    }
    seat.wait();
    merge_knobs(knobs);
  }

  /// Sets each of `knobs` in the state file, keeping the other knobs.
  void merge_knobs(const json& knobs) const {
    json s = read_json_file(state());
    for (const auto& [key, value] : knobs.items()) s["knobs"][key] = value;
    write_json_file(state(), s);
  }

  json chip() const { return read_json_file(state())["chip"]; }

  /// One memory of the seated chip, and its replacement in the state file.
  Bytes memory(const std::string& id) const { return *base64_decode(chip()["memories"][id].get<std::string>()); }
  void set_memory(const std::string& id, const Bytes& bytes) const {
    json s = read_json_file(state());
    s["chip"]["memories"][id] = base64_encode(bytes);
    write_json_file(state(), s);
  }

  /// The running test's name as one path component ("Suite.Name/Param" -> "Name_Param").
  static std::string test_name() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
  }

  /// Entries left in the back end's temporary directory.
  std::vector<std::string> temporary_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path("tmp"))) names.push_back(entry.path().filename().string());
    return names;
  }

  /// The pid of every tool run so far.
  std::vector<pid_t> tool_pids() const {
    std::vector<pid_t> pids;
    std::ifstream in(path("argv.jsonl"));
    for (std::string line; std::getline(in, line);) pids.push_back(json::parse(line)["pid"].get<pid_t>());
    return pids;
  }

  /// Every tool run so far has ended.
  void expect_tools_ended() const {
    for (pid_t pid : tool_pids()) EXPECT_NE(::kill(pid, 0), 0) << "tool " << pid << " still runs";
  }

  std::vector<json> tool_argvs() const {
    std::vector<json> argvs;
    std::ifstream in(path("argv.jsonl"));
    for (std::string line; std::getline(in, line);) argvs.push_back(json::parse(line)["argv"]);
    return argvs;
  }

 private:
  fs::path dir_;
};

/// The programmer's firmware on a pseudo-terminal, found through its node file.
class DeviceSimulator {
 public:
  explicit DeviceSimulator(const Workspace& workspace)
      : process_(build_dir + "/sim/pelk-device-sim",
                 {"--state", workspace.state().string(), "--nodes-out", workspace.path("nodes.json").string(), "--log",
                  workspace.path("exchanges.jsonl").string()},
                 {}) {
    const auto ready = process_.read_line();
    if (ready && ready->starts_with("ready ")) {
      device_id_ = read_json_file(workspace.path("nodes.json"))[0]["instanceId"].get<std::string>();
    }
  }
  const std::string& device_id() const { return device_id_; }
  /// The programmer unplugged: the simulator ends and its pseudo-terminal goes with it.
  void unplug() {
    process_.kill_now();
    process_.wait();
  }

 private:
  ChildProcess process_;
  std::string device_id_;
};

/// What one call produced: the reply and the records of its progress channel.
struct CallOutcome {
  json reply;
  std::vector<json> records;
};

class Headless {
 public:
  Headless(const Workspace& workspace, const std::string& tool_dir = build_dir + "/sim/runtime",
           const std::vector<std::string>& extra_args = {})
      : process_(build_dir + "/pelk-headless", host_args(workspace, extra_args),
                 {{"PELK_TOOL_DIR", tool_dir},
                  {"PELK_SIM_STATE", workspace.state().string()},
                  {"PELK_DEVICE_NODES", workspace.path("nodes.json").string()},
                  {"PELK_SIM_ARGV_LOG", workspace.path("argv.jsonl").string()},
                  {"XDG_RUNTIME_DIR", workspace.path("runtime-dir").string()},
                  {"TMPDIR", workspace.path("tmp").string()}}) {}

  /// Sends a call whose progress goes to channel `id`; answers the call id.
  int send(const std::string& command, json args) {
    const int id = ++next_id_;
    process_.write_line(json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
    return id;
  }

  /// Reads until the reply of `id`, collecting the records of channel `id`.
  CallOutcome wait_for(int id, const std::function<void(const json&)>& on_record = {}) {
    CallOutcome outcome;
    if (auto early = replies_.find(id); early != replies_.end()) {
      outcome.reply = early->second;
      return outcome;
    }
    while (auto line = process_.read_line()) {
      const json message = json::parse(*line);
      if (message.contains("channel") && message["channel"] == id && message.contains("message")) {
        outcome.records.push_back(message["message"]);
        if (on_record) on_record(message["message"]);
      }
      if (message.contains("id") && message["id"] == id) {
        outcome.reply = message;
        return outcome;
      }
      if (message.contains("id")) replies_[message["id"].get<int>()] = message;  // another call's reply
    }
    outcome.reply = json{{"ok", false}, {"error", "pelk-headless ended"}};
    return outcome;
  }

  CallOutcome call(const std::string& command, const json& request) {
    const int id = ++next_id_;
    process_.write_line(json{{"id", id},
                             {"cmd", command},
                             {"args", {{"request", request}, {"onEvent", "__CHANNEL__:" + std::to_string(id)}}}}
                            .dump());
    return wait_for(id);
  }

  int start(const std::string& command, const json& request) {
    const int id = next_id_ + 1;
    return send(command, {{"request", request}, {"onEvent", "__CHANNEL__:" + std::to_string(id)}});
  }

  ChildProcess& process() { return process_; }

 private:
  static std::vector<std::string> host_args(const Workspace& workspace, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--data-dir", workspace.path("data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  ChildProcess process_;
  int next_id_ = 0;
  std::map<int, json> replies_;
};

/// A fixture with the whole session on a chip that start() seats: the device simulator and one
/// pelk-headless on the fixture's workspace.
class SimulatedTargetTest : public ::testing::Test {
 protected:
  void start(const std::string& part, const json& knobs = json::object()) {
    workspace_.seat(part, knobs);
    device_ = std::make_unique<DeviceSimulator>(workspace_);
    ASSERT_FALSE(device_->device_id().empty());
    app_ = std::make_unique<Headless>(workspace_);
  }

  Workspace workspace_;
  std::unique_ptr<DeviceSimulator> device_;
  std::unique_ptr<Headless> app_;
};

}  // namespace pelk::sim_session
