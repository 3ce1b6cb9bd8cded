/*
 * Reads chosen regions of a chip with one tool run and turns the files it leaves into snapshots,
 * voltages and an identity verdict. run_read_target fixes the read list first; the read items, the
 * time estimate, the progress weights and the later file lookup all follow from it.
 * plan_read_items chooses the file names that read_config_area and region_bytes open afterwards,
 * so both sides must change together. On a "pic" chip the configuration regions share one file,
 * from which each gets its slice. Identity comes after the regions, because its checks look into
 * them.
 */
#include "operations/read_target.hpp"

#include <algorithm>

#include "catalog/catalog_lookup.hpp"
#include "common/clock.hpp"
#include "common/file_io.hpp"
#include "core/events.hpp"
#include "operations/operation_frame.hpp"
#include "operations/region_data.hpp"
#include "operations/region_records.hpp"
#include "programmer/programmer_info.hpp"
#include "programmer/tool_runner.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

constexpr const char* kStage = "read";

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// The whole PIC configuration area from "config.bin", fitted to the area's size.
Result<Bytes> read_config_area(const TargetContext& context, const OperationTempDir& dir) {
  auto text = read_file(dir.file("config.bin"));
  if (!text) return fail("读取 config 数据失败：" + text.error());
  Bytes area = bytes_of(*text);
  // Decoding changes `area` itself and has to come before any slicing, since the offsets in
  // region_bytes are applied to the decoded bytes.
  PELK_TRY_STATUS(decode_region_read(context.entry, "config", area, region_size(context.entry, "config")));
  return area;
}

/// One region's bytes: a slice of the configuration area, or its own file.
Result<Bytes> region_bytes(const CatalogIndexEntry& entry, const std::string& region, const OperationTempDir& dir,
                           const Bytes& config_area) {
  const std::uint64_t size = region_size(entry, region);
  Bytes bytes;
  if (is_pic_config_region(entry.platform, region)) {
    const auto offset = config_region_offset(entry, region);
    if (!offset) return fail("无法映射 PelkB 配置区 " + region);
    // The size is compared with what is left after the offset, because offset + size could wrap
    // around; the first test keeps the subtraction from going below zero. In an area of 16 bytes,
    // offset 12 with size 4 passes (4 > 4 is false), while offset 14 with size 4 fails (4 > 2).
    if (*offset > config_area.size() || size > config_area.size() - *offset) return fail("PelkB 配置区 " + region + " 地址越界");
    bytes.assign(config_area.begin() + static_cast<std::ptrdiff_t>(*offset),
                 config_area.begin() + static_cast<std::ptrdiff_t>(*offset + size));
  } else {
    auto text = read_file(dir.file(region + ".bin"));
    if (!text) return fail("读取 " + region + " 数据失败：" + text.error());
    bytes = bytes_of(*text);
    // Other regions are taken as the tool wrote them, so their files must already hold exactly
    // `size` bytes to pass the length check below.
    if (region == "flash" || region == "eeprom" || region == "userid") {
      PELK_TRY_STATUS(decode_region_read(entry, region, bytes, size));
    }
  }
  // Applies to slices and files alike, so a short or overlong region ends the read and never
  // becomes a snapshot.
  if (bytes.size() != size) {
    return fail(region + " 长度异常：期望 " + std::to_string(size) + "，实际 " + std::to_string(bytes.size()));
  }
  return bytes;
}

// Builds the snapshots by region id; the first region that fails discards the ones already
// collected. `whole_config` must come from plan_read_items for the same list: if it were false for
// a list with a configuration region, the area would stay empty and a slice of nonzero size would
// be refused as out of bounds.
Result<std::map<std::string, MemoryRegionSnapshot>> collect_regions(const TargetContext& context,
                                                                     const std::vector<std::string>& read_list,
                                                                     const OperationTempDir& dir, bool whole_config) {
  Bytes config_area;
  if (whole_config) {
    auto area = read_config_area(context, dir);
    if (!area) return std::move(area).take_error();
    config_area = std::move(*area);
  }
  std::map<std::string, MemoryRegionSnapshot> regions;
  for (const auto& region : read_list) {
    if (context.entry.platform == "pic" && region == "chipid") continue;  // read over the direct link
    auto bytes = region_bytes(context.entry, region, dir, config_area);
    if (!bytes) return std::move(bytes).take_error();
    regions[region] = make_region_snapshot(context.entry, region, *bytes);
  }
  return regions;
}

/// The identity verdict by the entry's identity kind; a signature mismatch ends the read.
Status decide_identity(const TargetContext& context, const std::string& output, const std::string& operation,
                       TargetReadResult& result) {
  const CatalogIndexEntry& entry = context.entry;
  if (entry.identity_kind == "signature") {
    auto identity = check_signature_identity(entry, result.regions);
    if (!identity) return std::move(identity).take_error();
    result.identity = std::move(*identity);
    return ok_status();
  }
  if (entry.identity_kind == "chipId") {
    // An id the tool printed takes precedence over one found in the regions. `known` may still be
    // empty when it is handed on to read_icsp_chip_id.
    std::optional<std::uint32_t> known = parse_icsp_device_id(output);
    if (!known) known = chip_id_from_regions(result.regions);
    const ChipIdReading reading = read_icsp_chip_id(known, output, entry, context.programmer,
                                                    avrdude_runtime_paths().tarnwick_conf, open_direct_link);
    if (reading.note) log_avrdude_output(operation, "stderr", *reading.note);
    // Unlike the signature branch, this one returns no error: the verdict travels in the result
    // and the read goes on.
    result.identity = check_chip_id_identity(entry, reading, result.warnings);
    return ok_status();
  }
  // Any other identity kind passes without a comparison; the result carries just the kind.
  result.identity = IdentityCheck{entry.identity_kind, std::nullopt, std::nullopt, {}};
  return ok_status();
}

/// The run's own arguments, and whether it reads the PIC configuration area whole.
struct ReadCommand {
  std::vector<std::string> flags;
  // Tells collect_regions whether the run was asked for "config.bin"; it must be kept until the
  // files are evaluated.
  bool whole_config = false;
};

/// "-F" for chip-id devices, no-write mode, one read item per region.
ReadCommand read_command(const TargetContext& context, const std::vector<std::string>& read_list,
                         const OperationTempDir& dir) {
  ReadCommand command;
  if (needs_identity_override(context.entry, true, false)) push_arg(command.flags, "-F");
  push_arg(command.flags, "-n");
  const ReadItems items = plan_read_items(context.entry, read_list, dir.path());
  command.flags.insert(command.flags.end(), items.args.begin(), items.args.end());
  command.whole_config = items.whole_config;
  return command;
}

/// Progress of the run: time-based over the estimate, each region weighted by its own estimate.
AvrdudeRunSpec read_run_spec(const CatalogIndexEntry& entry, const std::vector<std::string>& read_list,
                             std::string_view endpoint) {
  AvrdudeRunSpec spec =
      read_only_run(run_progress(read_operation_name(read_list), kStage, read_list, "正在读取器件存储区", 2, 96));
  spec.expected_duration = milliseconds_duration(read_expected_ms(entry, read_list, endpoint));
  spec.region_weights.emplace();
  // One weight per entry, in the order of the region names given to run_progress above; the two
  // lists have to stay in step.
  for (const auto& region : read_list) spec.region_weights->push_back(region_read_estimate_ms(entry, region));
  return spec;
}

/// After a successful run: the voltages the tool printed, the regions from its files and the
/// chip's identity.
Result<TargetReadResult> evaluate_read(const TargetContext& context, const std::vector<std::string>& read_list,
                                       const OperationTempDir& dir, bool whole_config, const std::string& output,
                                       const std::string& operation) {
  const CatalogIndexEntry& entry = context.entry;
  TargetReadResult result;
  result.chip_id = entry.id;
  result.detected_name = entry.name;
  const ProgrammerInfo info = parse_programmer_info(output);
  // A voltage printed during this run wins over the one known from the programmer's context, which
  // serves only as the fallback.
  result.target_voltage = info.target_voltage ? info.target_voltage : context.programmer.target_voltage;
  result.vpp_voltage = info.varef ? info.varef : context.programmer.vpp_voltage;
  auto regions = collect_regions(context, read_list, dir, whole_config);
  if (!regions) return std::move(regions).take_error();
  result.regions = std::move(*regions);
  // Needs result.regions filled, since both the signature check and the chip-id fallback read from
  // it.
  PELK_TRY_STATUS(decide_identity(context, output, operation, result));
  // Only flash and EEPROM count. Reading flash alone is complete on a chip without an "eeprom"
  // region and incomplete on one that has it; other regions left out make no difference.
  result.complete =
      contains(read_list, "flash") && (!contains(entry.region_ids, "eeprom") || contains(read_list, "eeprom"));
  return result;
}

}  // namespace

const strict_json::Record<TargetReadResult>& json_record(strict_json::Tag<TargetReadResult>) {
  using R = TargetReadResult;
  // Built on the first call and shared by later ones; the language makes this initialization safe
  // when several threads arrive at once.
  static const auto record = strict_json::Record<R>("TargetReadResult")
                                 .required("deviceId", &R::device_id)
                                 .required("chipId", &R::chip_id)
                                 .required("detectedName", &R::detected_name)
                                 .required("identity", &R::identity)
                                 .optional("targetVoltage", &R::target_voltage)
                                 .optional("vppVoltage", &R::vpp_voltage)
                                 .required("readAt", &R::read_at)
                                 .required("complete", &R::complete)
                                 .required("regions", &R::regions)
                                 .required("warnings", &R::warnings);
  return record;
}

Json target_read_result_json(const TargetReadResult& result) { return strict_json::write(result); }

Result<std::vector<std::string>> select_read_regions(const CatalogIndexEntry& entry,
                                                     const std::vector<std::string>& requested) {
  // A region asked for again is read once (run_read_target refuses such a request first).
  std::vector<std::string> kept;
  for (const auto& id : requested) {
    // One unknown id refuses the whole request; it is not skipped, so the caller never gets fewer
    // regions than it asked for without being told.
    if (!contains(entry.region_ids, id)) return fail("请求包含不受支持的存储区");
    if (!contains(kept, id)) kept.push_back(id);
  }
  // Reached with nothing kept only if the request was empty, because an unknown id has returned by
  // now and a known one is in the list.
  if (kept.empty()) return fail("请求包含不受支持的存储区");
  return kept;
}

ReadItems plan_read_items(const CatalogIndexEntry& entry, const std::vector<std::string>& read_list,
                          const std::filesystem::path& dir) {
  ReadItems items;
  const bool pic = entry.platform == "pic";
  for (const auto& region : read_list) {
    // Collecting skips the same region, so no file is missed later. A list of "chipid" alone gives
    // no read items at all.
    if (pic && region == "chipid") continue;
    if (is_pic_config_region(entry.platform, region)) {
      // The first configuration region has already asked for the whole area. For flash followed by
      // two configuration regions, the items are "flash.bin" and one "config.bin".
      if (items.whole_config) continue;
      items.whole_config = true;
      memory_op_arg(items.args, "config", MemoryOperation::Read, dir / "config.bin", true);
      continue;
    }
    memory_op_arg(items.args, region, MemoryOperation::Read, dir / (region + ".bin"), true);
  }
  return items;
}

std::uint64_t read_expected_ms(const CatalogIndexEntry& entry, const std::vector<std::string>& read_list,
                               std::string_view endpoint) {
  std::uint64_t sum = 0;
  for (const auto& region : read_list) sum += region_read_estimate_ms(entry, region);
  // Multiplying before dividing keeps the percentage exact enough in integers. With estimates
  // summing to 1500, the result is 2000 × 70 / 100 = 1400 for "avrdoper-usb", 2400 for "avrdoper"
  // and 2000 for other endpoints.
  const std::uint64_t factor = endpoint == "avrdoper-usb" ? 70 : endpoint == "avrdoper" ? 120 : 100;
  return std::max<std::uint64_t>(1, (sum + 500) * factor / 100);
}

std::string read_operation_name(const std::vector<std::string>& read_list) {
  return contains(read_list, "flash") || contains(read_list, "eeprom") ? "full-read" : "quick-read";
}

Result<TargetReadResult> run_read_target(const ReadTargetRequest& request, const OperationHandle& handle,
                                         const ChannelPtr& sink) {
  PELK_TRY_STATUS(check_distinct_region_ids(request.regions));
  auto context = resolve_target_context(request.device_id, request.chip_id, "当前器件尚未配置真实读取适配器");
  if (!context) return std::move(context).take_error();
  const CatalogIndexEntry& entry = context->entry;
  auto read_list = select_read_regions(entry, request.regions);
  if (!read_list) return std::move(read_list).take_error();

  auto dir = OperationTempDir::create("无法创建读取临时目录：");
  if (!dir) return std::move(dir).take_error();
  ReadCommand command = read_command(*context, *read_list, *dir);
  // Only the flags are moved out of `command`; its whole_config is still read after the run.
  const TargetToolRun read{std::move(command.flags), read_run_spec(entry, *read_list, context->programmer.endpoint)};
  // A steady clock, so that progress times do not jump when the system time is changed; read_at
  // below takes the wall clock instead.
  const auto started = std::chrono::steady_clock::now();
  auto output = run_target_tool(*context, tool_settings_of(request), read, handle, sink, started);
  if (!output) return std::move(output).take_error();

  // Refers into `read`, which therefore has to live until the last record is sent.
  const std::string& operation = read.progress.operation;
  auto result = evaluate_read(*context, *read_list, *dir, command.whole_config, *output, operation);
  // A failed evaluation returns before the "done" record, so the 100 % message appears only for a
  // read whose regions and identity were accepted.
  if (!result) return result;
  emit_operation_progress(sink, started, operation, "done", std::nullopt, 100, "器件读取完成", false);
  // evaluate_read leaves these two members unset; read_at is thus the time when the evaluation was
  // finished, not when the tool started.
  result->device_id = request.device_id;
  result->read_at = system_clock().unix_millis();
  return result;
}

}  // namespace pelk
