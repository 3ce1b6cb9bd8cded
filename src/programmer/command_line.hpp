#pragma once
// The argument lists of the tool runs of the target operations: the base of every line
// (definition files, programmer id, part, port, verbosity, the PelkB definition file), the
// interface clock, target supply and programming voltage, the power policy as programmer
// extended parameters, and the memory operations. Builders append to the list and stop at
// the first problem with the Chinese text the operation shows.
//
// Calling order: base_avrdude_args, interface_clock_and_voltage_args on its result,
// power_policy_args, then the operation's own flags and "-U" items.
//
// Threads: any thread; the builders read the process-wide runtime paths, tool verbosity and
// supply calibration.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/result.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {

/// The tool's programmer id for a protocol (ASCII case ignored): ISP stk500v2, HVSP
/// stk500hvsp, ICSP stk500icsp; else "不支持 AVRDUDE 的编程接口 {protocol}".
Result<std::string> avrdude_programmer_id(std::string_view protocol);

void push_arg(std::vector<std::string>& args, std::string arg);

/// Appends "-v" min(level, 4) times.
void push_verbosity_flags(std::vector<std::string>& args, std::uint8_t level);

/// The start of a target operation's command line.
struct AvrdudeBaseArgs {
  std::vector<std::string> args;
  std::string endpoint;      // the programmer's endpoint, for its supply calibration
  std::optional<float> vpp;  // volts: the entry's vpp_max for a PIC part
};

/// "-C" avrdude.conf, "-c" id, "-p" part, "-P" endpoint, the "-v" flags of the tool
/// verbosity, and "-C" "+tarnwick.conf" for a "pic-icsp" part.
Result<AvrdudeBaseArgs> base_avrdude_args(const CatalogIndexEntry& entry, std::string_view endpoint,
                                          std::string_view protocol);
/// The same with a given runtime and verbosity instead of the process-wide ones.
Result<AvrdudeBaseArgs> base_avrdude_args(const CatalogIndexEntry& entry, std::string_view endpoint,
                                          std::string_view protocol, const AvrdudeRuntimePaths& runtime,
                                          std::uint8_t verbosity);

/// "-B" for the protocol's clock (the ICP clock for ICSP, the ISP clock otherwise), "-x
/// vtarg=" for the calibrated target voltage, "-x varef=" for a PIC part's programming voltage.
Status interface_clock_and_voltage_args(AvrdudeBaseArgs& base, std::string_view protocol,
                                        std::optional<std::uint32_t> isp_clock_khz,
                                        std::optional<std::uint32_t> icsp_clock_khz,
                                        std::optional<float> target_voltage);

/// The three power texts of a target request, as it gives them (any letter case).
struct PowerPolicy {
  std::string source;                   // "programmer" or "external"
  std::string icsp_power_order;         // "vdd-first", "vpp-first" or "device-default"
  std::string reset_after_programming;  // "hold" or "release"
};

/// "-x offline-meta=" when metadata is given; with a power policy "-x power-source=",
/// "-x power-order=" and "-x reset-after=" (lower case). Only a programming run honours the
/// requested reset; every other run asks for "release" (the request's value is still checked).
Status power_policy_args(std::vector<std::string>& args, const std::optional<PowerPolicy>& power,
                         const std::optional<std::string>& offline_metadata, bool honour_reset);

enum class MemoryOperation { Read = 0, Write = 1, Verify = 2 };

/// "-U" and "memory:r|w|v:file:i|r", the file's backslashes written as forward slashes.
void memory_op_arg(std::vector<std::string>& args, std::string_view memory, MemoryOperation operation,
                   const std::filesystem::path& file, bool raw);

/// "-U" and "memory:w:value:m" (write an immediate value).
void memory_value_arg(std::vector<std::string>& args, std::string_view memory, std::string_view value);

/// The bit-clock period text for an ISP/HVSP clock: 1000 / kHz microseconds with three
/// decimals, trailing zeros and point removed ("3.333", "8", "0.5").
std::string isp_clock_period_text(std::uint32_t khz);

/// The speed level 0-4 for an ICP clock of 500-4500 kHz.
char icsp_clock_level(std::uint32_t khz);

/// The calibration of the programmers' target supply: the value to send as the supply
/// setting for a wanted target voltage. Installed once by the power subsystem.
class SupplyCalibration {
 public:
  virtual ~SupplyCalibration() = default;
  virtual Result<float> calibrated_set_voltage(std::string_view endpoint, float wanted) const = 0;
};

/// Replaces the process-wide calibration (null restores the uncalibrated one).
void install_supply_calibration(std::shared_ptr<const SupplyCalibration> calibration);

/// The set value for a wanted target voltage through the installed calibration. Without
/// one: a finite voltage within 1.8-6.0 V plus 0.7 V, else "目标电压必须在 1.8-6.0 V 范围内".
Result<float> calibrated_set_voltage(std::string_view endpoint, float wanted);

/// The uncalibrated set value, as above.
Result<float> uncalibrated_set_voltage(float wanted);

}  // namespace pelk
