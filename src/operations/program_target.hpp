#pragma once
// program_target: the enabled firmware regions of a request written into the chip in one run
// of the tool, in the order of their memory kinds, with optional erase and verification; on a
// PIC-type chip the configuration regions go in as one configuration image. A request with a
// rolling-code reference also gets the next value of that profile written with the firmware
// (program_rolling_code.hpp). Once the command line is being built the run cannot be
// cancelled, so a started write always runs to its end.
//
// Threads: the worker runs on a blocking-pool thread (one device operation at a time); the
// argument builder and the result writer are pure and may be called from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "operations/program_rolling_code.hpp"
#include "operations/region_images.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

inline constexpr const char* kProgramOperation = "program-target";
inline constexpr const char* kProgramTempDirFailed = "无法创建烧录临时目录：";
inline constexpr const char* kProgramConfigImageMissing = "PelkB 配置区未生成统一 config HEX";
inline constexpr const char* kProgramSettleFailed = "无法保存烧录后的滚码状态：";

/// The answer of program_target.
struct ProgramTargetResult {
  /// The rolling-code allocation written into the chip; only for a request with a reference.
  std::optional<Json> rolling_code;
};

/// "{}" without a rolling code, otherwise {"rollingCode": allocation}.
Json program_target_result_json(const ProgramTargetResult& result);

/// Message of the records during the write: with or without verification.
std::string program_write_message(bool verify_after_write);
/// Message of the final record.
std::string program_done_message(bool verify_after_write);

/// The whole command line of the run from the common arguments (base, clock and voltages,
/// power policy): ["-F"], common, ["-V"], ["-e" or "-D"], one write per region of `ordered`
/// (already in memory-kind order; PIC-type configuration regions only through the image),
/// ["-U" "config:w:<image>:i"], [the EEPROM preservation items after an erase].
/// `config_image` is the written configuration image; a PIC-type configuration region
/// without one: "PelkB 配置区未生成统一 config HEX".
Result<std::vector<std::string>> program_tool_args(const CatalogIndexEntry& entry,
                                                   const FirmwareActionRequest& request,
                                                   std::vector<std::string> common_args,
                                                   const PreparedRegionRefs& ordered,
                                                   const std::optional<std::filesystem::path>& config_image);

/// The worker of program_target. `rolling_code` is used only when the request carries a
/// rolling-code reference. Its settlement failing replaces the run's own result, success or
/// failure, with "无法保存烧录后的滚码状态：{}".
Result<ProgramTargetResult> run_program_target(const FirmwareActionRequest& request, const OperationHandle& handle,
                                               const ChannelPtr& sink, ProgramRollingCode& rolling_code);

}  // namespace pelk
