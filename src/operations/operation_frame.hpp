#pragma once
// The frame every target operation follows: the chip's catalog entry and the connected
// programmer, the target voltage, the external-supply check, a temporary directory for the
// tool's files that lives exactly as long as the operation, the common part of the tool's
// command line and the one tool run every target operation makes with its own arguments and
// progress (run_target_tool), the identity override, and the read-time estimate.
//
// Threads: the workers call these on their blocking-pool thread; the pure helpers may be
// called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/owned_temp_dir.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/events.hpp"
#include "power/power_settings.hpp"
#include "programmer/command_line.hpp"
#include "programmer/programmer_device.hpp"
#include "programmer/tool_runner.hpp"

namespace pelk {

/// What every target operation works with, resolved once.
struct TargetContext {
  CatalogIndexEntry entry;
  ProgrammerDevice programmer;
};

inline constexpr const char* kChipNotSupported = "当前器件不支持真实设备操作";

/// The catalog entry of `chip_id` (else `missing_chip_text`), then the connected programmer
/// `device_id` (its lookup's text passes through). The catalog comes first, so an unknown chip
/// is reported even when the programmer is gone.
Result<TargetContext> resolve_target_context(std::string_view device_id, std::string_view chip_id,
                                             std::string_view missing_chip_text = kChipNotSupported);

/// The power texts the command-line builder checks and writes.
std::optional<PowerPolicy> power_policy_of(const std::optional<PowerSettings>& power);

/// The request's interface and supply settings, as the common arguments need them.
struct ToolSettings {
  std::string protocol;
  std::optional<std::uint32_t> isp_clock_khz;
  std::optional<std::uint32_t> icsp_clock_khz;
  std::optional<float> target_voltage;
  std::optional<PowerSettings> power;
};

/// The interface and supply settings of any target request.
template <typename Request>
ToolSettings tool_settings_of(const Request& request) {
  return ToolSettings{request.protocol, request.isp_clock_khz, request.icsp_clock_khz, request.target_voltage,
                      request.power};
}

/// What a stock avrdude cannot carry out for the request, as the stock-tool refusal: a PelkB
/// part or the ICP interface, the programmer's supply, a target voltage to set, or (when the
/// run keeps the reset policy) holding the target in reset.
Status check_stock_tool_request(const CatalogIndexEntry& entry, const ToolSettings& settings,
                                bool keep_reset_policy);

/// Base arguments, interface clock and voltages, and the power policy (reset kept only when
/// `keep_reset_policy`, which programming alone asks for). The builders' texts pass through.
/// With a stock tool the request is checked the same way and refused by
/// `check_stock_tool_request` where it needs the vendor's build, and the arguments carry none
/// of the vendor's extended parameters.
Result<AvrdudeBaseArgs> common_tool_args(const TargetContext& context, const ToolSettings& settings,
                                         bool keep_reset_policy);

/// One run of the programming tool for a target operation: the operation's own arguments (put
/// after the common ones) and how the run reports its progress: operation, stage, regions in
/// the order the tool handles them, message, progress range and, for reads, the expected
/// duration and the regions' weights.
struct TargetToolRun {
  std::vector<std::string> flags;
  AvrdudeRunSpec progress;
  bool keep_reset_policy = false;  // see common_tool_args
};

/// The progress of a run reported from the tool's percentages and the time passed alone:
/// `operation`, `stage` and `message` of its records, `regions` in the order the tool handles
/// them, from `start_progress` to `end_progress`.
AvrdudeRunSpec run_progress(std::string operation, std::string stage, std::vector<std::string> regions,
                            std::string message, std::uint8_t start_progress, std::uint8_t end_progress);

/// `spec` for a run that never changes the chip (reads, verifies, baseline reads): when it
/// breaks off, its texts say the chip was not written.
AvrdudeRunSpec read_only_run(AvrdudeRunSpec spec);

/// The whole command line of a target run: common_tool_args, then `flags`.
Result<std::vector<std::string>> target_tool_args(const TargetContext& context, const ToolSettings& settings,
                                                  std::vector<std::string> flags, bool keep_reset_policy = false);

/// Runs the tool with `args` on the context's programmer, reporting as `progress` says; the
/// run's outcome as the runner classified it.
AvrdudeRunResult run_tool_on_target(const TargetContext& context, const std::vector<std::string>& args,
                                    const AvrdudeRunSpec& progress, const OperationHandle& handle,
                                    const ChannelPtr& sink, MonotonicTime started);

/// What every target operation does to run the tool: target_tool_args, then
/// run_tool_on_target. Answers the tool's collected output, or the text of the first failure
/// (the builders' texts, the runner's translated message or "CANCELLED").
Result<std::string> run_target_tool(const TargetContext& context, const ToolSettings& settings,
                                    const TargetToolRun& run, const OperationHandle& handle, const ChannelPtr& sink,
                                    MonotonicTime started);

/// Whether the run gets "-F": only chips identified by chip id; read-only runs always, writing
/// runs only when the user accepted an identity mismatch.
bool needs_identity_override(const CatalogIndexEntry& entry, bool read_only, bool allow_identity_mismatch);

/// "-x" "preserve-eeprom=1|0" for a "pic" chip with EEPROM; nothing otherwise.
std::vector<std::string> preserve_eeprom_args(const CatalogIndexEntry& entry, bool preserve_eeprom);

/// Estimated milliseconds to read one region: flash 500 ms/KiB, EEPROM 1600 ms/KiB, userid
/// 500 ms/KiB (at least 1 each), anything else 80.
std::uint64_t region_read_estimate_ms(const CatalogIndexEntry& entry, std::string_view region_id);

/// For an externally powered target: checks its VDD and sends the "power-check" record;
/// nothing for any other supply. The check's text ends the operation.
Status check_external_supply(const TargetContext& context, const std::optional<PowerSettings>& power,
                             std::string_view protocol, const ChannelPtr& sink, std::string_view operation);

/// A directory "<system temp>/.tmpXXXXXX" for one operation's files; removed with everything
/// in it when the object goes (a failure to remove is ignored). It is an owned directory
/// (common/owned_temp_dir.hpp): one that a killed run leaves is removed at the next start.
/// Move-only.
class OperationTempDir {
 public:
  /// Fails with `failure_prefix` followed by the system's error text.
  static Result<OperationTempDir> create(std::string_view failure_prefix);

  OperationTempDir(OperationTempDir&&) noexcept = default;
  OperationTempDir& operator=(OperationTempDir&&) = delete;
  OperationTempDir(const OperationTempDir&) = delete;
  OperationTempDir& operator=(const OperationTempDir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path file(std::string_view name) const { return dir_.path() / std::string(name); }

 private:
  explicit OperationTempDir(OwnedTempDir dir) : dir_(std::move(dir)) {}
  OwnedTempDir dir_;
};

/// Milliseconds as the runner's expected duration.
inline std::chrono::nanoseconds milliseconds_duration(std::uint64_t ms) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(ms));
}

}  // namespace pelk
