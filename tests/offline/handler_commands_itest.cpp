// read_handler_config and write_handler_config through pelk-headless against the device
// simulator on a pseudo-terminal (the serial link through termios), with the information
// query answered by the tool simulator.

#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

// The minimum test time of 60000 ms is the largest delay the validation accepts, so the round trip
// also covers the upper limit.
const json kConfig = {{"sotLevel", 0}, {"eotLevel", 1}, {"busyLevel", 0}, {"passLevel", 1},
                      {"ngLevel", 1}, {"delayMsBinToEot", 1234}, {"delayMsMinTestTime", 60000}};

class HandlerCommands : public SimulatedTargetTest {
 protected:
  void SetUp() override { start("pelk6f346b"); }

  json call(const std::string& command, json args) {
    // args is a copy, so adding the device id leaves the caller's object as it was.
    args["deviceId"] = device_->device_id();
    return app_->wait_for(app_->send(command, args)).reply;
  }
  // Rewrites the simulator's whole state file. call() waits for its reply, so no command sent
  // through it is still running when the file changes.
  void set_state(const std::function<void(json&)>& change) const {
    json s = read_json_file(workspace_.state());
    change(s);
    write_json_file(workspace_.state(), s);
  }
};

TEST_F(HandlerCommands, WrittenConfigurationReadsBackOverTheSerialLink) {
  const json written = call("write_handler_config", {{"config", kConfig}});
  ASSERT_EQ(written["ok"], true) << written;
  EXPECT_TRUE(written["result"].is_null());
  // Looking into the state file shows that the write reached the device side; the read command
  // alone could not tell that from a value kept in the host.
  EXPECT_EQ(read_json_file(workspace_.state())["programmer"]["handlerConfig"], kConfig);

  const json read = call("read_handler_config", json::object());
  ASSERT_EQ(read["ok"], true) << read;
  EXPECT_EQ(read["result"], kConfig);
}

TEST_F(HandlerCommands, RefusalsStoredLimitsAndBadArgumentsGiveTheirTexts) {
  set_state([](json& s) { s["knobs"]["device"] = {{"status", {{"A0", 1}}}}; });
  EXPECT_EQ(call("read_handler_config", json::object())["error"], "Handler 命令 0xA0 被拒绝（状态码 0x01）");

  // A reply with the previous sequence number first is passed over.
  set_state([](json& s) { s["knobs"]["device"] = {{"staleReply", true}}; });
  EXPECT_EQ(call("read_handler_config", json::object())["ok"], true);

  set_state([](json& s) {
    // Emptying the device knobs ends the staleReply setting. The level of 5 goes straight into the
    // stored state, past the checks of the write command, so the refusal has to come from checking
    // what was read.
    s["knobs"]["device"] = json::object();
    s["programmer"]["handlerConfig"] = kConfig;
    s["programmer"]["handlerConfig"]["ngLevel"] = 5;
  });
  EXPECT_EQ(call("read_handler_config", json::object())["error"], "Handler ngLevel 必须为 0 或 1");

  json bad = kConfig;
  // 70000 does not fit 16 bits (at most 65535), so reading the argument fails before the 0-60000
  // range check could give its own text.
  bad["delayMsBinToEot"] = 70000;
  const json refused = call("write_handler_config", {{"config", bad}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("expected u16"), std::string::npos) << refused;

  set_state([](json& s) { s["programmer"]["bootloader"] = true; });
  EXPECT_EQ(call("write_handler_config", {{"config", kConfig}})["error"],
            "烧录器未处于 Programmer 应用模式，无法操作 Handler 配置");
}

}  // namespace
}  // namespace pelk
