/*
 * Writes the regions of one request into a chip with a single tool run. run_program_target
 * resolves the chip, prepares the region files, lets the rolling code change the list, sorts it,
 * and only then builds the configuration image and the command line. The prepared list is the
 * shared state: the image and the write arguments are both taken from it, so it must be final
 * before either is made. The arguments name files in the temporary directory, which ProgramFiles
 * holds until the worker returns.
 */
#include "operations/program_target.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/events.hpp"
#include "operations/config_images.hpp"
#include "operations/region_records.hpp"
#include "operations/operation_frame.hpp"
#include "operations/region_data.hpp"
#include "programmer/command_line.hpp"
#include "programmer/tool_runner.hpp"

namespace pelk {
namespace {

/// The unified configuration image of a PIC-type chip, written when the list holds a
/// configuration region; none on other platforms.
Result<std::optional<std::filesystem::path>> write_config_image(const CatalogIndexEntry& entry,
                                                                const std::vector<PreparedRegion>& prepared,
                                                                const std::filesystem::path& dir) {
  // An empty optional is a success that means "no image"; only a failed build ends the run.
  if (entry.platform != "pic") return std::optional<std::filesystem::path>{};
  const auto path = config_hex_path(dir);
  auto image = build_config_hex(entry, prepared, std::nullopt, path);
  if (!image) return std::move(image).take_error();
  // The build can succeed without a value. The path is then held back, so that program_tool_args
  // adds no "config" item.
  if (!image->has_value()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{path};
}

AvrdudeRunSpec program_run_spec(const FirmwareActionRequest& request, const std::vector<PreparedRegion>& prepared) {
  // The bounds 3 and 98 lie between the 2 of the erase record and the 100 of the final record.
  return run_progress(kProgramOperation, "write", prepared_region_names(prepared),
                      program_write_message(request.verify_after_write), 3, 98);
}

/// What the run works with once its region files are ready.
struct ProgramFiles {
  // run_program_target keeps references to the entry in here and to `prepared`, so the struct must
  // stay in place for as long as they are used.
  TargetContext context;
  OperationTempDir dir;
  std::vector<PreparedRegion> prepared;
};

/// Context, external supply, temporary directory and region files.
Result<ProgramFiles> prepare_program_files(const FirmwareActionRequest& request, const ChannelPtr& sink) {
  auto context = resolve_target_context(request.device_id, request.chip_id);
  if (!context) return std::move(context).take_error();
  // Checked before the directory and the region files are made, so a refused supply ends the
  // request without any file work.
  PELK_TRY_STATUS(check_external_supply(*context, request.power, request.protocol, sink, kProgramOperation));
  auto dir = OperationTempDir::create(kProgramTempDirFailed);
  if (!dir) return std::move(dir).take_error();
  auto prepared = prepare_region_files(context->entry, request.regions, dir->path());
  if (!prepared) return std::move(prepared).take_error();
  // The region files were prepared for dir->path() before this move, so their paths hold only if
  // the moved object still stands for the same directory.
  return ProgramFiles{std::move(*context), std::move(*dir), std::move(*prepared)};
}

}  // namespace

Json program_target_result_json(const ProgramTargetResult& result) {
  return program_target_result_json(result.rolling_code);
}

std::string program_write_message(bool verify_after_write) {
  return verify_after_write ? "正在按顺序写入并校验固件区域" : "正在按顺序写入固件区域";
}

std::string program_done_message(bool verify_after_write) {
  return verify_after_write ? "烧录与校验完成" : "烧录完成";
}

Result<std::vector<std::string>> program_tool_args(const CatalogIndexEntry& entry,
                                                   const FirmwareActionRequest& request,
                                                   std::vector<std::string> common_args,
                                                   const PreparedRegionRefs& ordered,
                                                   const std::optional<std::filesystem::path>& config_image) {
  std::vector<std::string> args = std::move(common_args);
  // The tool verifies after writing by default; "-V" turns that off.
  if (!request.verify_after_write) push_arg(args, "-V");
  const bool writes_flash = std::any_of(ordered.begin(), ordered.end(),
                                        [](const PreparedRegion& region) { return region.region.id == "flash"; });
  // Left to itself, the tool erases the chip before it writes flash, so a flash write without a
  // requested erase needs "-D" to suppress that. A request for "eeprom" alone without erase gets
  // neither flag.
  if (request.erase_before_write) {
    push_arg(args, "-e");
  } else if (writes_flash) {
    push_arg(args, "-D");
  }
  for (const PreparedRegion& region : ordered) {
    // PIC-type configuration regions go in only as the one memory "config".
    if (is_pic_config_region(entry.platform, region.region.id)) {
      // Skipping the region here without an image would drop it from the write unnoticed, so the
      // call fails instead.
      if (!config_image) return fail(kProgramConfigImageMissing);
      continue;
    }
    push_region_write_arg(args, region.region.id, region.file, region.bytes);
  }
  // The image follows the other regions, wherever the configuration regions stood in `ordered`.
  // One flash region and two configuration regions thus give two write items, flash first.
  if (config_image) memory_op_arg(args, "config", MemoryOperation::Write, *config_image, false);
  if (request.erase_before_write) append_args(args, preserve_eeprom_args(entry, request.preserve_eeprom));
  if (needs_identity_override(entry, false, request.allow_identity_mismatch)) prepend_arg(args, "-F");
  return args;
}

Result<ProgramTargetResult> run_program_target(const FirmwareActionRequest& request, const OperationHandle& handle,
                                               const ChannelPtr& sink, ProgramRollingCode& rolling_code) {
  PELK_TRY_STATUS(check_distinct_region_ids(request.regions));
  const bool with_rolling_code = request.rolling_code.has_value();
  auto files = prepare_program_files(request, sink);
  if (!files) return std::move(files).take_error();
  const CatalogIndexEntry& entry = files->context.entry;
  std::vector<PreparedRegion>& prepared = files->prepared;

  ProgramTargetResult result;
  if (with_rolling_code) {
    auto allocation = rolling_code.plan(entry, request, prepared, files->dir.path());
    if (!allocation) return std::move(allocation).take_error();
    result.rolling_code = std::move(*allocation);
  }
  // After the rolling-code image joined the list, so that it takes its place by memory kind.
  sort_by_memory_kind(prepared);
  const auto started = std::chrono::steady_clock::now();
  auto config_image = write_config_image(entry, prepared, files->dir.path());
  if (!config_image) return std::move(config_image).take_error();

  // From here on a started programming run is never cut short.
  handle.clear_cancellable();
  // The run's outcome settles the rolling code before a failure becomes its text, so the two
  // halves of run_target_tool are called one by one; "-F" goes before the common arguments.
  auto common = target_tool_args(files->context, tool_settings_of(request), {}, true);
  if (!common) return std::move(common).take_error();
  auto args = program_tool_args(entry, request, std::move(*common), prepared_region_refs(prepared), *config_image);
  if (!args) return std::move(args).take_error();

  // Saved only after the arguments are complete, so a failure further up leaves no reservation to
  // settle. If saving fails, the tool is not started.
  if (with_rolling_code) PELK_TRY_STATUS(rolling_code.record_reservation());
  if (request.erase_before_write) {
    emit_operation_progress(sink, started, kProgramOperation, "erase", std::nullopt, 2, "准备擦除并写入目标器件",
                            false);
  }
  auto run = run_tool_on_target(files->context, *args, program_run_spec(request, prepared), handle, sink, started);
  // Settled for failed runs as well, before the run's error is returned; otherwise the reservation
  // would stay pending after a failure.
  if (with_rolling_code) {
    auto settled = rolling_code.settle(program_run_outcome(run));
    if (!settled) return fail(kProgramSettleFailed + settled.error());
  }
  if (!run) return fail(run.error().message);

  emit_operation_progress(sink, started, kProgramOperation, "done", std::nullopt, 100,
                          program_done_message(request.verify_after_write), false);
  return result;
}

}  // namespace pelk
