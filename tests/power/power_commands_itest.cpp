// The supply and calibration commands through the real pelk-headless with the simulators: a
// saved calibration corrects every later "vtarg=" the same way, in the supply commands and in
// the command lines of the target operations.

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

/// Seven samples of a supply whose target sees 0.5 V less than it is set to.
json calibration_samples() {
  json samples = json::array();
  // Highest setting first, the order a calibration run also returns. Half-volt steps are exact in
  // binary, so later checks can compare for equality.
  for (double set : {6.0, 5.5, 5.0, 4.5, 4.0, 3.5, 3.0}) {
    const double actual = set - 0.5;
    samples.push_back({{"setVoltage", set}, {"actualVoltage", actual}, {"readings", {actual, actual, actual}}});
  }
  return samples;
}

json calibration_for(const std::string& serial) {
  // The fit given here is wrong on purpose: it is always recomputed from the samples.
  return {{"serialNumber", serial},
          {"samples", calibration_samples()},
          {"fit", {{"degree", 1}, {"quadratic", 0.0}, {"linear", 9.0}, {"constant", 0.0}, {"rmse", 0.0},
                   {"maxError", 0.0}, {"minActualVoltage", 0.0}, {"maxActualVoltage", 9.0}}},
          {"createdAt", 1700000000000ULL}};
}

// Gives the first argument that starts with the prefix, or an empty text, which then fails the
// caller's comparison.
std::string vtarg_of(const json& argv) {
  for (const auto& arg : argv) {
    const std::string text = arg.get<std::string>();
    if (text.rfind("vtarg=", 0) == 0) return text;
  }
  return "";
}

// One wanted voltage, 5.0 V, is sent before, during and after a stored calibration. The text of
// the tool's argument shows which correction applied, as the reply alone would not.
TEST(PowerCommands, SavedCalibrationCorrectsEveryTargetVoltage) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  const json ids{{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}, {"protocol", "ISP"}};

  // Uncalibrated: wanted + 0.7 V, which the simulated supply turns back into the wanted value.
  json set_args = ids;
  set_args["voltage"] = 5.0;
  const auto uncalibrated = app.wait_for(app.send("set_target_voltage", set_args));
  ASSERT_EQ(uncalibrated.reply["ok"], true) << uncalibrated.reply;
  EXPECT_EQ(uncalibrated.reply["result"], 5.0);
  // back() is the latest tool run, so it must be looked at before another command starts one.
  EXPECT_EQ(vtarg_of(workspace.tool_argvs().back()), "vtarg=5.70");

  // The serial comes from the simulator's state because a calibration with a different one is
  // refused.
  const std::string serial = read_json_file(workspace.state())["programmer"]["serial"];
  const auto saved = app.wait_for(app.send("save_voltage_calibration",
                                           {{"deviceId", device.device_id()}, {"calibration", calibration_for(serial)}}));
  ASSERT_EQ(saved.reply["ok"], true) << saved.reply;
  // Actual = 1.0 * set - 0.5 for the seven samples, so the recomputed fit replaces the 9.0 that
  // was sent.
  EXPECT_EQ(saved.reply["result"]["fit"]["linear"], 1.0);
  EXPECT_EQ(saved.reply["result"]["fit"]["constant"], -0.5);

  const auto read_back = app.wait_for(app.send("read_voltage_calibration", {{"deviceId", device.device_id()}}));
  ASSERT_EQ(read_back.reply["ok"], true) << read_back.reply;
  EXPECT_EQ(read_back.reply["result"]["serialNumber"], serial);
  // The samples come back in the same order with the same numbers; saving does not sort or round
  // them.
  EXPECT_EQ(read_back.reply["result"]["samples"], calibration_samples());

  // Calibrated: 5.0 V wanted is set as 5.5 V, in the supply command and in a read's command line.
  const auto calibrated = app.wait_for(app.send("set_target_voltage", set_args));
  ASSERT_EQ(calibrated.reply["ok"], true) << calibrated.reply;
  EXPECT_EQ(vtarg_of(workspace.tool_argvs().back()), "vtarg=5.50");
  // A target operation carries its own voltage and power source, yet must end up with the same
  // corrected argument as the supply command.
  const auto read = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                             {"regions", {"lfuse"}}, {"targetVoltage", 5.0},
                                             {"power", {{"source", "programmer"}}}});
  ASSERT_EQ(read.reply["ok"], true) << read.reply;
  EXPECT_EQ(vtarg_of(workspace.tool_argvs().back()), "vtarg=5.50");

  // Removing the calibration brings the default compensation back.
  const auto removed = app.wait_for(app.send("save_voltage_calibration",
                                             {{"deviceId", device.device_id()}, {"calibration", nullptr}}));
  ASSERT_EQ(removed.reply["ok"], true) << removed.reply;
  // A successful removal answers null, and so does the read that follows.
  EXPECT_TRUE(removed.reply["result"].is_null());
  EXPECT_TRUE(app.wait_for(app.send("read_voltage_calibration", {{"deviceId", device.device_id()}})).reply["result"].is_null());
  ASSERT_EQ(app.wait_for(app.send("set_target_voltage", set_args)).reply["ok"], true);
  EXPECT_EQ(vtarg_of(workspace.tool_argvs().back()), "vtarg=5.70");
}

// Covers one measured value, then three refusals: a chip without an adapter, a voltage above the
// limit, and a calibration that belongs to another programmer.
TEST(PowerCommands, ReadTargetVoltageAndItsRefusals) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const auto measured = app.wait_for(app.send("read_target_voltage",
                                              {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}, {"protocol", "ISP"}}));
  ASSERT_EQ(measured.reply["ok"], true) << measured.reply;
  EXPECT_EQ(measured.reply["result"], 5.0);  // the external supply of the simulated target

  const auto unknown = app.wait_for(app.send("read_target_voltage",
                                             {{"deviceId", device.device_id()}, {"chipId", "nope"}, {"protocol", "ISP"}}));
  EXPECT_EQ(unknown.reply["error"], "当前器件 nope 尚未配置 AVRDUDE 读取适配器");
  // 6.5 V lies above the 6.0 V limit on the wanted value.
  const auto out_of_range = app.wait_for(app.send(
      "set_target_voltage", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}, {"protocol", "ISP"}, {"voltage", 6.5}}));
  EXPECT_EQ(out_of_range.reply["error"], "目标电压必须在 1.8-6.0 V 范围内");
  const auto foreign = app.wait_for(app.send(
      "save_voltage_calibration", {{"deviceId", device.device_id()}, {"calibration", calibration_for("pelk-ffffffffffffffffffffffff")}}));
  EXPECT_EQ(foreign.reply["error"], "拟合结果属于其他烧录器，请重新采样");
}

/// The set value that makes `fit` give `wanted`, as the tool is told it ("5.54").
std::string set_value_for(const json& fit, double wanted) {
  // Solves a*x*x + b*x + c = wanted for x. A straight fit is handled apart because the quadratic
  // formula would divide by zero: with b = 1 and c = -0.5, 5.0 gives 5.5.
  const double a = fit["quadratic"], b = fit["linear"], c = fit["constant"];
  // For a positive a the plus sign picks the larger root, on the rising side of the curve. With a
  // = 0.04, b = 0.8, c = 0 and 5.0 wanted: (-0.8 + 1.2) / 0.08 = 5.0.
  const double set = a == 0 ? (wanted - c) / b : (-b + std::sqrt(b * b - 4 * a * (c - wanted))) / (2 * a);
  char text[16];
  // Two decimals, as in the tool's argument, because the caller compares texts.
  std::snprintf(text, sizeof text, "%.2f", set);
  return text;
}

// Reads the state file afresh, so the answer is the supply's state at the moment of the call.
bool supply_on(const Workspace& workspace) { return read_json_file(workspace.state())["programmer"]["supplyOn"]; }

TEST(PowerCommands, CalibrationOfACurvedSupplyCorrectsTheNextSetting) {
  Workspace workspace;
  workspace.seat("pelk6f346b", {{"supplyModel", "quadratic"}});
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const int id = app.send("calibrate_target_voltage", {{"deviceId", device.device_id()}, {"protocol", "ISP"},
                                                        {"onSample", "__CHANNEL__:1"}});
  // The channel number was written into the arguments before send returned the id, so this checks
  // that both are 1.
  ASSERT_EQ(id, 1);
  const auto calibrated = app.wait_for(id);
  ASSERT_EQ(calibrated.reply["ok"], true) << calibrated.reply;
  const json calibration = calibrated.reply["result"];
  ASSERT_EQ(calibrated.records.size(), 7U);
  for (std::size_t i = 0; i < 7; ++i) {
    // Progress counts from 1 while the index starts at 0. The streamed sample must equal the one
    // in the final result.
    EXPECT_EQ(calibrated.records[i]["completed"], i + 1);
    EXPECT_EQ(calibrated.records[i]["sample"], calibration["samples"][i]);
  }
  EXPECT_EQ(calibration["samples"][0]["setVoltage"], 6.0);
  EXPECT_EQ(calibration["samples"][6]["setVoltage"], 3.0);
  EXPECT_EQ(calibration["fit"]["degree"], 2);
  // The tolerance leaves room for the curve being estimated from measured samples; degree 2 shows
  // that a straight line was not chosen.
  EXPECT_NEAR(calibration["fit"]["quadratic"].get<double>(), 0.04, 0.01);
  EXPECT_EQ(calibration["serialNumber"], read_json_file(workspace.state())["programmer"]["serial"]);
  EXPECT_FALSE(supply_on(workspace)) << "released at the end of the run";
  // The release must be the last tool run, with nothing switching the supply on after it.
  EXPECT_TRUE(has_item(workspace.tool_argvs().back(), "release-target"));

  // The result of the run is passed on unchanged, as a caller would save it.
  const auto saved = app.wait_for(app.send("save_voltage_calibration", {{"deviceId", device.device_id()}, {"calibration", calibration}}));
  ASSERT_EQ(saved.reply["ok"], true) << saved.reply;
  const auto set = app.wait_for(app.send("set_target_voltage", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                                                {"protocol", "ISP"}, {"voltage", 5.0}}));
  ASSERT_EQ(set.reply["ok"], true) << set.reply;
  const std::string sent = vtarg_of(workspace.tool_argvs().back());
  // The expected text is computed from the saved fit, independently of the inversion under test.
  // The next check rules out the default of 5.0 + 0.7.
  EXPECT_EQ(sent, "vtarg=" + set_value_for(saved.reply["result"]["fit"], 5.0));
  EXPECT_NE(sent, "vtarg=5.70");
  EXPECT_NEAR(set.reply["result"].get<double>(), 5.0, 0.02) << "the curved supply now delivers what was asked";
}

// Both extra commands are sent from the record callback, which places them inside the running
// calibration without relying on timing.
TEST(PowerCommands, CancelledCalibrationReleasesTheSupplyAndVppWaitsItsTurn) {
  Workspace workspace;
  workspace.seat("pelk6f346b", {{"supplyModel", "quadratic"}});
  DeviceSimulator device(workspace);
  Headless app(workspace);

  std::optional<int> vpp_call;
  const int id = app.send("calibrate_target_voltage", {{"deviceId", device.device_id()}, {"protocol", "ISP"},
                                                        {"onSample", "__CHANNEL__:1"}});
  const auto cancelled = app.wait_for(id, [&](const json& record) {
    // While the calibration runs, a VPP command must not drive the programmer as well.
    if (record["completed"] == 1) {
      // Sent after the first sample, with the second still to come. Its reply is fetched after the
      // calibration has ended.
      vpp_call = app.send("read_target_vpp", {{"deviceId", device.device_id()}, {"chipId", "pelk2f904"}, {"protocol", "ICSP"}});
    }
    if (record["completed"] == 2) app.send("cancel_operation", json::object());
  });
  EXPECT_EQ(cancelled.reply["error"], "电压采样已取消") << cancelled.reply;
  // Cancelling at the second record means that no third sample is reported.
  EXPECT_EQ(cancelled.records.size(), 2U);
  EXPECT_FALSE(supply_on(workspace));
  // A cancelled run must release the supply just as a completed one does.
  EXPECT_TRUE(has_item(workspace.tool_argvs().back(), "release-target"));
  ASSERT_TRUE(vpp_call.has_value());
  // The VPP command is refused outright while the calibration holds the programmer; it is not
  // queued.
  EXPECT_EQ(app.wait_for(*vpp_call).reply["error"], "已有设备操作正在运行");
  workspace.expect_tools_ended();
}

TEST(PowerCommands, VppOfAPelkbChipIsSetAndReadBack) {
  Workspace workspace;
  workspace.seat("pelk2f904");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  const json ids{{"deviceId", device.device_id()}, {"chipId", "pelk2f904"}, {"protocol", "ICSP"}};
  // Takes args by value, so ids stays without a voltage and can be reused for the reads.
  auto with_voltage = [&](json args, double volts) {
    args["voltage"] = volts;
    return args;
  };

  for (double volts : {10.5, 12.0}) {
    const auto set = app.wait_for(app.send("set_target_vpp", with_voltage(ids, volts)));
    ASSERT_EQ(set.reply["ok"], true) << set.reply;
    EXPECT_EQ(set.reply["result"], volts);
    // The run that sets varef is the second to last, because one more tool run follows it before
    // the reply. The argument has two decimals, so 10.5 is sent as 10.50.
    EXPECT_TRUE(has_item(workspace.tool_argvs()[workspace.tool_argvs().size() - 2], "varef=" + std::string(volts == 12.0 ? "12.00" : "10.50")));
    const auto read = app.wait_for(app.send("read_target_vpp", ids));
    ASSERT_EQ(read.reply["ok"], true) << read.reply;
    EXPECT_EQ(read.reply["result"], volts);
  }

  json pelka = ids;
  // The protocol stays ICSP and the chip alone changes, so the refusal is about the chip.
  pelka["chipId"] = "pelk6f346b";
  EXPECT_EQ(app.wait_for(app.send("read_target_vpp", pelka)).reply["error"], "VPP 仅适用于 PelkB 的 ICP 接口");
  // 15.0 V is above the upper limit of 14 V.
  EXPECT_EQ(app.wait_for(app.send("set_target_vpp", with_voltage(ids, 15.0))).reply["error"], "VPP 必须在 8-14 V 范围内");
  EXPECT_EQ(app.wait_for(app.send("read_target_vpp", {{"deviceId", device.device_id()}, {"chipId", "nope"}, {"protocol", "ICSP"}}))
                .reply["error"],
            "当前器件 nope 尚未配置 AVRDUDE VPP 读取适配器");
}

}  // namespace
}  // namespace pelk
