// Two application instances on one serial programmer (the device simulator on a pseudo-terminal):
// while the first holds it connected, every command of the second that would run the tool on it
// or talk to it over the direct link is refused with the session's text, and nothing of the
// second reaches the programmer. Once the first has disconnected, the second's commands run,
// and each gives the programmer back when it ends.

#include <fstream>
#include <functional>

#include "operations/sim_session.hpp"
#include "support/headless_instance.hpp"
#include "support/intel_hex_text.hpp"

namespace pelk {
namespace {

using namespace sim_session;
using testing_support::HeadlessInstance;

const std::string kRefused = "烧录器已被其他软件连接，请先断开另一软件中的设备。";
const std::string kChip = "pelk6f346b";

// One instance with a data folder and a tool invocation log of its own; the simulators' state,
// the discovery nodes and the lock folder are the workspace's, shared by both instances.
class Instance {
 public:
  Instance(const Workspace& workspace, const std::string& name, const std::string& tool_dir)
      : argv_log_(workspace.path("argv-" + name + ".jsonl")),
        host_(workspace.path("data-" + name), {},
              {{"PELK_TOOL_DIR", tool_dir},
               {"PELK_SIM_STATE", workspace.state().string()},
               {"PELK_DEVICE_NODES", workspace.path("nodes.json").string()},
               {"PELK_SIM_ARGV_LOG", argv_log_.string()},
               {"XDG_RUNTIME_DIR", workspace.path("runtime-dir").string()},
               {"TMPDIR", workspace.path("tmp").string()}}) {}

  HeadlessInstance& host() { return host_; }

  /// The tool runs of this instance that named `port` (the conversions of firmware files name none).
  std::size_t runs_on(const std::string& port) const {
    std::size_t count = 0;
    std::ifstream in(argv_log_);
    for (std::string line; std::getline(in, line);) count += has_item(json::parse(line)["argv"], port) ? 1 : 0;
    return count;
  }

 private:
  fs::path argv_log_;
  HeadlessInstance host_;
};

// The exchanges the device simulator has answered so far.
std::size_t exchanges(const Workspace& workspace) {
  std::size_t count = 0;
  std::ifstream in(workspace.path("exchanges.jsonl"));
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

json supply_ids(const std::string& id) { return {{"deviceId", id}, {"chipId", kChip}, {"protocol", "ISP"}}; }
json vpp_ids(const std::string& id) { return {{"deviceId", id}, {"chipId", "pelk2f904"}, {"protocol", "ICSP"}}; }
json with(json args, const std::string& key, json value) {
  args[key] = std::move(value);
  return args;
}

// A recording request for the seated chip; its firmware is inspected by the instance itself.
json offline_task(HeadlessInstance& host, const std::string& id) {
  const std::string hex = testing_support::intel_hex_text(0, Bytes(64, 0x5A));
  const json file{{"sourceId", "src-1"}, {"chipId", kChip}, {"name", "app.hex"}, {"format", "HEX"},
                  {"modifiedAt", 1700000000000ULL}, {"assignment", "flash"}, {"data", base64_encode(hex)}};
  const json inspected = host.call("inspect_firmware", {{"request", file}});
  EXPECT_EQ(inspected.value("ok", false), true) << inspected;
  return {{"request",
           {{"deviceId", id}, {"chipId", kChip}, {"itemId", "000000000001"}, {"itemDesc", "task"},
            {"eraseBeforeWrite", true}, {"verifyAfterWrite", true}, {"regions", inspected["result"]["regions"]}}},
          {"onEvent", "__CHANNEL__:900"}};
}

const json kHandlerConfig = {{"sotLevel", 0}, {"eotLevel", 1}, {"busyLevel", 0}, {"passLevel", 1},
                             {"ngLevel", 1}, {"delayMsBinToEot", 1234}, {"delayMsMinTestTime", 500}};

struct Row {
  const char* name;
  const char* command;
  std::function<json(HeadlessInstance& host, const std::string& id)> args;
  bool stock_tool = false;  // the second instance's runtime is Debian's avrdude
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"SetTargetVoltage", "set_target_voltage",
     [](HeadlessInstance&, const std::string& id) { return with(supply_ids(id), "voltage", 5.0); }},
    {"ReadTargetVoltage", "read_target_voltage", [](HeadlessInstance&, const std::string& id) { return supply_ids(id); }},
    {"ReadTargetVoltageOverTheLink", "read_target_voltage",
     [](HeadlessInstance&, const std::string& id) { return supply_ids(id); }, true},
    {"SetTargetVpp", "set_target_vpp",
     [](HeadlessInstance&, const std::string& id) { return with(vpp_ids(id), "voltage", 12.0); }},
    {"ReadTargetVpp", "read_target_vpp", [](HeadlessInstance&, const std::string& id) { return vpp_ids(id); }},
    {"CalibrateTargetVoltage", "calibrate_target_voltage",
     [](HeadlessInstance&, const std::string& id) {
       return json{{"deviceId", id}, {"protocol", "ISP"}, {"onSample", "__CHANNEL__:901"}};
     }},
    {"ReleaseTarget", "release_target", [](HeadlessInstance&, const std::string& id) { return json{{"deviceId", id}}; }},
    {"ExternalSupplyCheckBeforeAnErase", "erase_target",
     [](HeadlessInstance&, const std::string& id) {
       return json{{"request", {{"deviceId", id}, {"chipId", kChip}, {"power", {{"source", "External"}}}}},
                   {"onEvent", "__CHANNEL__:902"}};
     }},
    {"ReadHandlerConfig", "read_handler_config",
     [](HeadlessInstance&, const std::string& id) { return json{{"deviceId", id}}; }},
    {"WriteHandlerConfig", "write_handler_config",
     [](HeadlessInstance&, const std::string& id) { return json{{"deviceId", id}, {"config", kHandlerConfig}}; }},
    {"ReadOfflinePackages", "read_offline_packages",
     [](HeadlessInstance&, const std::string& id) { return json{{"deviceId", id}}; }},
    {"ReadOfflineDeviceInfo", "read_offline_device_info",
     [](HeadlessInstance&, const std::string& id) { return json{{"deviceId", id}}; }},
    {"ReadOfflineTaskForUpdate", "read_offline_task_for_update",
     [](HeadlessInstance&, const std::string& id) { return json{{"deviceId", id}, {"itemId", "000000000001"}}; }},
    {"SetActiveOfflinePackage", "set_active_offline_package",
     [](HeadlessInstance&, const std::string& id) { return json{{"deviceId", id}, {"index", 0}}; }},
    {"WriteOfflineTask", "write_offline_task", offline_task},
};

class TwoInstancesOnOneSerialProgrammer : public testing::TestWithParam<Row> {
 protected:
  TwoInstancesOnOneSerialProgrammer() {
    workspace.seat(kChip);
    device = std::make_unique<DeviceSimulator>(workspace);
    tty = read_json_file(workspace.path("nodes.json"))[0]["port"].get<std::string>();
  }

  std::string tool_dir() const { return build_dir + (GetParam().stock_tool ? "/runtime/avrdude" : "/sim/runtime"); }

  Workspace workspace;
  std::unique_ptr<DeviceSimulator> device;
  std::string tty;
};

TEST_P(TwoInstancesOnOneSerialProgrammer, TheSecondIsRefusedWhileTheFirstHoldsTheProgrammerAndRunsAfterwards) {
  const Row& row = GetParam();
  const std::string& id = device->device_id();
  ASSERT_FALSE(id.empty()) << "the device simulator did not start";
  Instance first(workspace, "a", build_dir + "/sim/runtime");
  Instance second(workspace, "b", tool_dir());
  ASSERT_EQ(first.host().call("connect_programmer", {{"deviceId", id}}).value("ok", false), true);

  const json args = row.args(second.host(), id);
  const std::size_t exchanges_before = exchanges(workspace);
  const json refused = second.host().call(row.command, args);
  EXPECT_EQ(refused.value("ok", true), false) << refused;
  EXPECT_EQ(refused.value("error", std::string()), kRefused) << refused;
  EXPECT_EQ(second.runs_on(tty), 0u) << "the second instance ran the tool on the programmer";
  EXPECT_EQ(exchanges(workspace), exchanges_before) << "the second instance talked to the programmer";

  ASSERT_EQ(first.host().call("disconnect_programmer", {{"deviceId", id}}).value("ok", false), true);
  const json ran = second.host().call(row.command, args);
  EXPECT_NE(ran.value("error", std::string()), kRefused) << ran;
  EXPECT_GT(second.runs_on(tty) + exchanges(workspace) - exchanges_before, 0u) << "nothing reached the programmer";
  EXPECT_EQ(first.host().call("connect_programmer", {{"deviceId", id}}).value("ok", false), true)
      << "the second instance kept the programmer after its command";
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, TwoInstancesOnOneSerialProgrammer, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk
