#pragma once
// The programming voltage (VPP) of the PelkB chips on the ICSP interface: set and read back
// through the tool's analog-reference parameter ("-x varef=V", "-x varef", with "-n" so the
// chip is left alone). The VPP commands run on the command thread outside the device
// operations, yet never beside one: each run holds the operation slot (not cancellable) so two
// tool processes never drive one programmer at once.
//
// Threads: the command thread; each call runs the tool and waits for it, at most the time
// limit of its options.

#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog_index.hpp"
#include "common/result.hpp"
#include "core/operation_manager.hpp"
#include "power/timed_tool_run.hpp"
#include "programmer/programmer_device.hpp"

namespace pelk {

/// Read VPP, or set it to `set_voltage` volts.
struct VppRequest {
  std::optional<float> set_voltage;
};

/// One VPP run for a "pic" entry over ICSP. Answers the VPP the tool reported, or none (no
/// error) when its output names none. Errors, before any run: "VPP 仅适用于 PelkB 的 ICP 接口",
/// "VPP 必须在 8-14 V 范围内", the command-line builder's error; then the start error, the
/// time-out "VPP 控制响应超时（15 秒）", or the translated tool error of a non-zero exit.
Result<std::optional<float>> run_vpp_command(const ProgrammerDevice& programmer, const CatalogIndexEntry& entry,
                                             std::string_view protocol, const VppRequest& request,
                                             const TimedToolRunOptions& options = {});

/// The VPP in the tool's output: the first line naming "analog reference voltage value read
/// as" or, failing that, "varef" (ASCII case ignored) followed by a number.
std::optional<float> parse_vpp_output(std::string_view output);

/// With a voltage: a setting run, whose own reading is dropped, then a reading run; without
/// one, the reading run alone. Answers the reading run's VPP.
Result<std::optional<float>> set_then_read_vpp(const ProgrammerDevice& programmer, const CatalogIndexEntry& entry,
                                               std::string_view protocol, std::optional<float> set_voltage,
                                               const TimedToolRunOptions& options = {});

/// The bodies of set_target_vpp (with a voltage: set, then read back) and read_target_vpp:
/// the programmer and the chip are looked up first, "当前器件 {} 尚未配置 AVRDUDE VPP 设置适配器"
/// / "… 读取适配器" for an unknown chip; "已有设备操作正在运行" while a device operation runs.
Result<std::optional<float>> run_target_vpp(OperationManager& manager, const std::string& device_id,
                                            const std::string& chip_id, const std::string& protocol,
                                            std::optional<float> set_voltage);

}  // namespace pelk
