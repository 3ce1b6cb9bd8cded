/*
 * Turns command calls into power operations: a handler reads its arguments by name, stops at the
 * first that fails, runs the work and turns the answer into JSON. The supply, sampling and save
 * commands run their body inside run_device_operation and look the programmer up there; the VPP
 * commands and the calibration read do their work directly. Sampling only answers a calibration,
 * and keeping it takes a separate save call. Registration also installs the stored calibration,
 * which later supply commands need to correct their voltage.
 */
#include "power/commands.hpp"

#include <string>

#include "catalog/catalog_lookup.hpp"
#include "common/json_write.hpp"
#include "core/device_operation.hpp"
#include "power/calibration_run.hpp"
#include "power/calibration_store.hpp"
#include "power/target_supply.hpp"
#include "power/target_vpp.hpp"
#include "power/tool_build_gate.hpp"
#include "programmer/discovery.hpp"

namespace pelk {
namespace {

// An absent calibration becomes JSON null, so "nothing stored" and "entry removed" reach the
// caller as successes and not as errors.
Json calibration_result(const std::optional<VoltageCalibration>& calibration) {
  return calibration ? voltage_calibration_json(*calibration) : Json(nullptr);
}

/// The body of set_target_voltage (with a voltage) and read_target_voltage.
Result<Json> supply_body(const std::string& device_id, const std::string& chip_id, const std::string& protocol,
                         std::optional<float> voltage, const OperationHandle& handle) {
  auto programmer = find_programmer_by_id(device_id);
  if (!programmer) return std::move(programmer).take_error();
  // Only the chip's presence in the catalog counts: the entry is not passed on, since the supply
  // command line names no part. Whether a voltage was given selects the wording of the refusal.
  if (resolve_device_entry(chip_id) == nullptr) {
    return fail("当前器件 " + chip_id + (voltage ? " 尚未配置 AVRDUDE 电压设置适配器" : " 尚未配置 AVRDUDE 读取适配器"));
  }
  // An empty voltage makes this a pure read. A set reads back too, so both commands answer the
  // measured VDD, not the requested one.
  auto measured = apply_target_voltage(*programmer, protocol, TargetVoltageRequest{voltage}, handle.cancel.get());
  if (!measured) return std::move(measured).take_error();
  return Json(json_write::f32(*measured));
}

/// The arguments of the supply and VPP commands: the voltage only for a set.
struct SupplyArgs {
  std::string device_id;
  std::string chip_id;
  std::string protocol;
  std::optional<float> voltage;
};

// With `set` false the "voltage" argument is not even looked at, so a read neither fails on a bad
// one nor turns into a set.
Result<SupplyArgs> read_supply_args(CommandCall& call, bool set) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  auto chip_id = call.string_arg("chipId");
  if (!chip_id) return std::move(chip_id).take_error();
  auto protocol = call.string_arg("protocol");
  if (!protocol) return std::move(protocol).take_error();
  SupplyArgs args{*device_id, *chip_id, *protocol, std::nullopt};
  if (set) {
    auto value = call.number_arg("voltage");
    if (!value) return std::move(value).take_error();
    // No range check happens here; for the supply, supply_args applies the 1.8-6.0 V limits before
    // the tool runs.
    args.voltage = *value;
  }
  return args;
}

// Arguments are read before the device operation is requested, so a malformed call never starts
// one. The body captures `args` by reference and therefore must not outlive this call.
Result<Json> supply_command(CommandCall& call, bool set) {
  auto args = read_supply_args(call, set);
  if (!args) return std::move(args).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) {
    return supply_body(args->device_id, args->chip_id, args->protocol, args->voltage, handle);
  });
}

Result<Json> set_target_voltage_command(CommandCall& call) { return supply_command(call, true); }
Result<Json> read_target_voltage_command(CommandCall& call) { return supply_command(call, false); }

/// set_target_vpp (with a voltage) and read_target_vpp: synchronous, outside the device
/// operations, but refused while one runs.
Result<Json> vpp_command(CommandCall& call, bool set) {
  auto args = read_supply_args(call, set);
  if (!args) return std::move(args).take_error();
  auto measured = run_target_vpp(call.manager(), args->device_id, args->chip_id, args->protocol, args->voltage);
  if (!measured) return std::move(measured).take_error();
  // Two layers are unwrapped: the Result held an error or an answer, and the answer itself may be
  // empty, which is passed on as null.
  return *measured ? Json(json_write::f32(**measured)) : Json(nullptr);
}

Result<Json> set_target_vpp_command(CommandCall& call) { return vpp_command(call, true); }
Result<Json> read_target_vpp_command(CommandCall& call) { return vpp_command(call, false); }

Result<Json> calibrate_target_voltage_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  auto protocol = call.string_arg("protocol");
  if (!protocol) return std::move(protocol).take_error();
  auto on_sample = call.channel_arg("onSample");
  if (!on_sample) return std::move(on_sample).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle& handle) -> Result<Json> {
    auto programmer = find_programmer_by_id(*device_id);
    if (!programmer) return std::move(programmer).take_error();
    // Checked before sampling begins, so a refusal ends the body before any set point has been
    // sent to the programmer.
    PELK_TRY_STATUS(require_vendor_tool_feature("power-source=programmer"));
    // The cancel flag is passed by reference here, so the handle must hold one; supply_body passes
    // a pointer instead.
    auto calibration = run_calibrate_target_voltage(*programmer, *protocol, *handle.cancel, *on_sample);
    if (!calibration) return std::move(calibration).take_error();
    return voltage_calibration_json(*calibration);
  });
}

// Runs without a device operation; the store's own lock keeps it apart from a save in progress.
// Reading can move a damaged store aside: that call fails with the report, and the next one finds
// no file and answers null.
Result<Json> read_voltage_calibration_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  auto programmer = find_programmer_by_id(*device_id);
  if (!programmer) return std::move(programmer).take_error();
  const auto app = call.app();
  if (!app) return fail("无法定位电压拟合目录：应用尚未启动");
  auto calibration = run_read_voltage_calibration(*app, *programmer);
  if (!calibration) return std::move(calibration).take_error();
  return calibration_result(*calibration);
}

Result<Json> save_voltage_calibration_command(CommandCall& call) {
  auto device_id = call.string_arg("deviceId");
  if (!device_id) return std::move(device_id).take_error();
  // The outer Result tells whether the argument could be read; an empty optional inside it is a
  // valid request to remove the programmer's entry.
  auto calibration = call.optional_record_arg<VoltageCalibration>("calibration", strict_json::reader<VoltageCalibration>);
  if (!calibration) return std::move(calibration).take_error();
  return run_device_operation<Json>(call.manager(), call.executors(), [&](const OperationHandle&) -> Result<Json> {
    auto programmer = find_programmer_by_id(*device_id);
    if (!programmer) return std::move(programmer).take_error();
    const auto app = app_handle();
    if (!app) return fail("无法定位电压拟合目录：应用尚未启动");
    // The fit sent by the caller is not trusted: the save recomputes it from the samples, so the
    // answer may differ from the argument. A removal answers null.
    auto stored = run_save_voltage_calibration(*app, *programmer, *calibration);
    if (!stored) return std::move(stored).take_error();
    return calibration_result(*stored);
  });
}

}  // namespace

// Async is used for exactly the commands that go through run_device_operation, Sync for the
// others. The first failing add ends the registration, leaving the earlier commands registered and
// the calibration installed.
Status register_power_commands(Router& router) {
  install_stored_supply_calibration();
  PELK_TRY_STATUS(router.add("set_target_voltage", CommandMode::Async, set_target_voltage_command));
  PELK_TRY_STATUS(router.add("read_target_voltage", CommandMode::Async, read_target_voltage_command));
  PELK_TRY_STATUS(router.add("set_target_vpp", CommandMode::Sync, set_target_vpp_command));
  PELK_TRY_STATUS(router.add("read_target_vpp", CommandMode::Sync, read_target_vpp_command));
  PELK_TRY_STATUS(router.add("calibrate_target_voltage", CommandMode::Async, calibrate_target_voltage_command));
  PELK_TRY_STATUS(router.add("read_voltage_calibration", CommandMode::Sync, read_voltage_calibration_command));
  PELK_TRY_STATUS(router.add("save_voltage_calibration", CommandMode::Async, save_voltage_calibration_command));
  return ok_status();
}

}  // namespace pelk
