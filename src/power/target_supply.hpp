#pragma once
// The programmer's target supply: setting it (through the calibration) and reading it back
// with the tool's "target-vdd" parameter, and the check of an externally powered target that
// erase and program make before they touch it.
//
// Threads: a blocking-pool worker (each call runs the tool once and waits for it).

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog_index.hpp"
#include "common/result.hpp"
#include "power/voltage_command.hpp"
#include "programmer/programmer_device.hpp"

namespace pelk {

/// Read the supply, or set it to `set_voltage` volts and read it back.
struct TargetVoltageRequest {
  std::optional<float> set_voltage;
};

/// Runs the supply command for the programmer and answers the VDD the tool measured. Errors:
/// the protocol's "不支持 AVRDUDE 的编程接口 {}", "目标电压必须在 1.8-6.0 V 范围内" (set only,
/// before any tool run), the calibration's error, the runner's error, or
/// "AVRDUDE 未返回目标端 VDD 实测值，请确认内置 AVRDUDE 与烧录器固件支持 target-vdd。".
/// With a stock tool a read goes over the direct link (no tool run) and a set is refused with
/// the stock-tool text.
Result<float> apply_target_voltage(const ProgrammerDevice& programmer, std::string_view protocol,
                                   const TargetVoltageRequest& request, const std::atomic<bool>* cancel,
                                   const VoltageCommandOptions& options = {});

/// The measured VDD in the tool's output: the first line naming "target pin vdd value read
/// as", "target voltage value read as" or "vtarget" (ASCII case ignored) followed by a number.
std::optional<float> parse_target_voltage_output(std::string_view output);

/// Reads the target VDD of an externally powered target and checks it against the device's
/// limits: the measured voltage, the read's error, or
/// "外部供电目标 VDD {:.2} V 超出 {name} 允许范围 {:.2}-{:.2} V".
Result<float> check_external_power(const CatalogIndexEntry& entry, const ProgrammerDevice& programmer,
                                   std::string_view protocol, const VoltageCommandOptions& options = {});

}  // namespace pelk
