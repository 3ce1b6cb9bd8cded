/*
 * Records an offline task on the programmer: a request becomes files in a temporary directory and
 * one tool command line, the tool runs once, and the stored package is read back and activated.
 * run_write_offline_task drives the order. Checks that need no programmer come first, then the
 * port claim, the files and the arguments, and the rolling range is reserved just before the run.
 * A failed run puts the programmer back in online mode and releases the range; once the run has
 * succeeded the range stays reserved, even if the read-back fails.
 */
#include "offline/offline_recording.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/clock.hpp"
#include "common/file_io.hpp"
#include "common/hex.hpp"
#include "core/events.hpp"
#include "offline/offline_description.hpp"
#include "offline/offline_packages.hpp"
#include "operations/config_images.hpp"
#include "operations/operation_frame.hpp"
#include "operations/region_records.hpp"
#include "programmer/command_line.hpp"
#include "programmer/port_claim.hpp"
#include "programmer/programmer_info_query.hpp"
#include "programmer/tool_build.hpp"
#include "programmer/tool_runner.hpp"
#include "programmer/tool_runtime.hpp"
#include "rolling/rolling_code_images.hpp"
#include "rolling/rolling_code_planning.hpp"

namespace pelk {
namespace {

constexpr const char* kTempDirFailed = "无法创建离线任务临时目录：";
constexpr const char* kFlashRollingNeedsErase = "离线 Flash 滚码必须启用写入前擦除";
constexpr const char* kRollingRangeExhausted = "离线滚码号段已耗尽";
constexpr const char* kActivationMismatch = "离线任务已写入，但设备未能激活该项目，请点击“读取任务”重试";
// Modulus for the index the fallback package is given; see offline_fallback_package.
constexpr std::uint32_t kOfflineSlots = 32;

std::string two_decimals(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return text;
}

Result<float> recording_voltage(const CatalogIndexEntry& entry, const OfflineTaskRequest& request) {
  // The default, used when the request names no voltage: a part for 2.7-5.5 V gets 5.00 and one
  // for 1.8-3.6 V gets 3.60. An explicit target voltage wins over the one in the power settings.
  float voltage = std::min(entry.vcc_max, 5.0F);
  if (request.target_voltage) {
    voltage = *request.target_voltage;
  } else if (request.power) {
    voltage = request.power->target_voltage;
  }
  // The finite test is needed because NaN compares false with both limits and would pass the range
  // check. The default goes through the same test.
  if (!std::isfinite(voltage) || voltage < entry.vcc_min || voltage > entry.vcc_max) {
    return fail("离线目标电压必须在 " + two_decimals(entry.vcc_min) + "-" + two_decimals(entry.vcc_max) + " V 范围内");
  }
  return voltage;
}

PowerPolicy forced_power_policy(const OfflineTaskRequest& request) {
  // The request decides the power order and nothing else; the first and last settings are fixed
  // for recordings, whatever the request's power settings say.
  return PowerPolicy{"programmer", request.power ? request.power->icsp_power_order : "device-default", "release"};
}

bool is_enabled(const std::optional<OfflineRollingCodeMetadata>& metadata) { return metadata && metadata->enabled; }

// Builds a throwaway profile so that the online preview code can place the values of an offline
// task. It is made from the request alone, and no stored profile is read or changed.
RollingCodeProfile offline_profile(const OfflineTaskRequest& request, const OfflineRollingCodeMetadata& metadata) {
  RollingCodeProfile profile;
  profile.schema_version = 1;
  profile.id = "offline:" + request.item_id;
  profile.chip_id = request.chip_id;
  profile.enabled = true;
  profile.memory = metadata.memory;
  profile.start_address = metadata.start_address;
  profile.start_value = metadata.start_value;
  profile.increment = metadata.increment;
  profile.total_count = metadata.total_count;
  // Nothing is used yet, so the preview starts at the task's own start value.
  profile.used_count = "0";
  profile.keep_on_failure = metadata.keep_on_failure;
  profile.revision = metadata.revision;
  profile.encoding = metadata.encoding;
  profile.pic_flash_mode = metadata.pic_flash_mode;
  profile.updated_at = system_clock().unix_millis();
  return profile;
}

// The base and write images of the rolling code, in place of its memory's region file.
Status prepare_rolling_code_images(const CatalogIndexEntry& entry, const OfflineTaskRequest& request,
                                   std::vector<PreparedRegion>& prepared, const OperationTempDir& dir) {
  // Precondition: the metadata is present. The caller tests is_enabled first, and dereferencing an
  // empty optional would be undefined.
  const auto& metadata = *request.offline_rolling_code;
  if (metadata.memory == "flash" && !request.erase_before_write) return fail(kFlashRollingNeedsErase);
  // One value is enough: what is needed is where the first code goes, not the series. The regions
  // are cloned because the preview request owns its own and the task request is const.
  auto preview = build_rolling_code_preview(
      RollingCodePreviewRequest{offline_profile(request, metadata), clone_firmware_regions(request.regions), 1});
  if (!preview) return std::move(preview).take_error();
  // A preview can succeed and still hold no value or no placement; both count as an exhausted
  // range, and the test protects the dereference below.
  if (preview->values.empty() || !preview->first_placement) return fail(kRollingRangeExhausted);
  return build_rolling_code_base_image(entry, prepared, *preview->first_placement, dir.file("offline-rolling-base.hex"),
                                       dir.file("offline-rolling-write.hex"));
}

Result<std::optional<std::filesystem::path>> write_config_hex(const CatalogIndexEntry& entry,
                                                              const std::vector<PreparedRegion>& prepared,
                                                              const OperationTempDir& dir) {
  if (entry.platform != "pic") return std::optional<std::filesystem::path>{};
  const auto path = config_hex_path(dir.path());
  auto image = build_config_hex(entry, prepared, std::nullopt, path);
  if (!image) return std::move(image).take_error();
  // Two layers of result: an error ends the recording, while an empty value means there is no
  // configuration to write. Returning no path then keeps the tool from being given a file for it.
  if (!image->has_value()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{path};
}

Status write_work_file(const std::filesystem::path& path, ByteView bytes, const std::string& failure) {
  // The atomic writer takes a text for each of four failures; the same one is passed for all, so
  // the user sees which file failed and not which stage.
  return write_file_atomically(path, as_text(bytes), AtomicWriteTexts{failure, failure, failure, failure});
}

Result<std::optional<std::filesystem::path>> write_rolling_metadata(const CatalogIndexEntry& entry,
                                                                    const OfflineTaskRequest& request,
                                                                    const OperationTempDir& dir) {
  // No path for a task without an enabled rolling code; the argument builder then passes no
  // metadata on.
  if (!is_enabled(request.offline_rolling_code)) return std::optional<std::filesystem::path>{};
  const OfflineRecordingIdentity identity{request.protocol, request.item_id, request.confirm_rolling_address_change};
  const auto runtime_dir = avrdude_runtime_paths().avrdude_conf.parent_path();
  auto record = build_offline_rolling_metadata(entry, identity, *request.offline_rolling_code, runtime_dir);
  if (!record) return std::move(record).take_error();
  const auto path = dir.file("offline-rolling.meta");
  PELK_TRY_STATUS(write_work_file(path, *record, "写入离线滚码元数据失败："));
  return std::optional<std::filesystem::path>{path};
}

Status append_rolling_update(std::vector<std::string>& args, const OfflineTaskRequest& request,
                             const OperationTempDir& dir) {
  // Depends on rolling_update alone, not on whether the rolling code is enabled.
  if (!request.rolling_update) return ok_status();
  auto bytes = encode_offline_rolling_update(*request.rolling_update);
  if (!bytes) return std::move(bytes).take_error();
  const auto path = dir.file("offline-update.bin");
  // The file is written before its argument is added, so a failed write never leaves the command
  // line naming a file that is absent.
  PELK_TRY_STATUS(write_work_file(path, *bytes, "写入离线滚码更新确认失败："));
  push_arg(args, "-x");
  push_arg(args, "offline-update=" + path_text(path));
  return ok_status();
}

AvrdudeRunSpec recording_run_spec(const std::vector<PreparedRegion>& prepared) {
  AvrdudeRunSpec spec;
  spec.operation = kOfflineWriteOperation;
  spec.stage = "write";
  spec.region_names = prepared_region_names(prepared);
  spec.message = "正在录制离线任务";
  spec.start_progress = 2;
  spec.end_progress = 98;
  return spec;
}

// After a failed run: back to online mode; a failure of that only reaches the output log.
void restore_online_mode(std::string_view endpoint) {
  // Undoes the workmode=2 that the recording arguments set. Nothing is returned, so the error of
  // the failed run stays the one the caller reports.
  auto restored = run_programmer_extended_command(endpoint, "workmode=1");
  if (!restored) {
    log_avrdude_output(kOfflineWriteOperation, "stderr",
                       "离线录制未完成，恢复在线模式失败：" + restored.error() + "；请重新连接烧录器。");
  }
}

// The recorded package found again, activated and with its rolling status; or the fallback.
Result<OfflinePackage> read_back_recorded(const CatalogIndexEntry& entry, std::string_view endpoint,
                                          const OfflineTaskRequest& request,
                                          const std::vector<OfflinePackage>& listed_before) {
  auto summary = read_offline_summary(endpoint);
  if (!summary) return std::move(summary).take_error();
  auto listing = run_programmer_extended_command(endpoint, "offline=list");
  if (!listing) return std::move(listing).take_error();
  auto packages = parse_offline_packages(*listing);
  // The item id is the key because the recording run hands back no index to look for. The first
  // match is taken.
  const auto found = std::find_if(packages.begin(), packages.end(),
                                  [&](const OfflinePackage& package) { return package.item_id == request.item_id; });
  // A task the tool reported as written but the listing does not show is still a success; the
  // caller gets a package pieced together from the request.
  if (found == packages.end()) return offline_fallback_package(entry, request, listed_before);

  OfflinePackage package = *found;
  auto activated = run_programmer_extended_command(endpoint, "offline=active:" + std::to_string(package.index));
  if (!activated) return std::move(activated).take_error();
  auto after = read_offline_summary(endpoint);
  if (!after) return std::move(after).take_error();
  // The activation command's success is not taken as proof: the summary is read again and must
  // name this very index, or the caller is told that the task is written but not active.
  if (after->active_index != package.index) return fail(kActivationMismatch);
  package.active = true;
  // Comes last as it cannot fail the recording: without a usable report the package simply carries
  // no rolling status.
  read_offline_rolling_metadata(endpoint, package);
  return package;
}

}  // namespace

Result<std::vector<std::string>> build_offline_write_args(const CatalogIndexEntry& entry, std::string_view endpoint,
                                                          const OfflineTaskRequest& request,
                                                          const std::vector<PreparedRegion>& prepared,
                                                          const std::optional<std::filesystem::path>& config_hex,
                                                          const std::optional<std::filesystem::path>& meta_path) {
  // Repeated although the run checks it at its start, because this function is also exported and
  // builds arguments from these fields.
  PELK_TRY_STATUS(validate_offline_task_identity(request.item_id, request.item_desc));
  auto voltage = recording_voltage(entry, request);
  if (!voltage) return std::move(voltage).take_error();
  auto base = base_avrdude_args(entry, endpoint, request.protocol);
  if (!base) return std::move(base).take_error();
  // Appends to the base record, so it has to run before the arguments are moved out of it below.
  PELK_TRY_STATUS(interface_clock_and_voltage_args(*base, request.protocol, request.isp_clock_khz,
                                                   request.icsp_clock_khz, *voltage));
  std::vector<std::string> args = std::move(base->args);
  std::optional<std::string> meta_text;
  if (meta_path) meta_text = path_text(*meta_path);
  PELK_TRY_STATUS(power_policy_args(args, forced_power_policy(request), meta_text, false));

  auto description = encode_offline_description_gb2312(request.item_desc);
  if (!description) return std::move(description).take_error();
  // The GBK bytes travel as hex, which keeps the argument plain ASCII: a description with the
  // bytes 41 D6 D0 becomes itemdescgb2312=41d6d0.
  append_args(args, {"-x", "workmode=2", "-x", "itemid=" + request.item_id, "-x",
                     "itemdescgb2312=" + hex_lower(*description)});

  const bool writes_flash = std::any_of(prepared.begin(), prepared.end(),
                                        [](const PreparedRegion& region) { return region.region.id == "flash"; });
  // avrdude erases the chip by itself before writing flash unless told not to. An erase asked for
  // is made explicit with -e; otherwise -D holds the automatic one back, which matters just when
  // flash is among the regions. Preserving EEPROM is a question only when erasing.
  if (request.erase_before_write) {
    append_args(args, preserve_eeprom_args(entry, request.preserve_eeprom));
    push_arg(args, "-e");
  } else if (writes_flash) {
    push_arg(args, "-D");
  }
  // avrdude verifies after a write by default, so the flag is needed to turn that off.
  if (!request.verify_after_write) push_arg(args, "-V");

  // avrdude carries out memory operations in the order of the command line, so the regions are
  // sorted by memory kind here; `prepared` is const and keeps its own order.
  auto ordered = prepared_region_refs(prepared);
  sort_by_memory_kind(ordered);
  for (const PreparedRegion& region : ordered) {
    // PIC configuration regions are merged into the single file that config_hex names and written
    // by the operation after the loop; adding them here would write them twice.
    if (entry.platform == "pic" && region.region.id.starts_with("config")) continue;
    push_region_write_arg(args, region.region.id, region.file, region.bytes);
  }
  if (config_hex) memory_op_arg(args, "config", MemoryOperation::Write, *config_hex, false);
  return args;
}

OfflinePackage offline_fallback_package(const CatalogIndexEntry& entry, const OfflineTaskRequest& request,
                                        const std::vector<OfflinePackage>& listed_before) {
  // Index and packet count are derived, not read from the programmer. The index follows the last
  // listed one and wraps: 4 gives 5, 31 gives 0, and an empty listing gives 0. Packets are
  // 256-byte units rounded up: 1000 bytes give 1255 / 256 = 4, with at least 1.
  OfflinePackage package;
  package.index = listed_before.empty() ? 0 : (listed_before.back().index + 1) % kOfflineSlots;
  package.arch = entry.platform == "pic" ? 1 : 0;
  package.device_index = 0;
  package.device_name = entry.name;
  const auto flash = std::find_if(request.regions.begin(), request.regions.end(),
                                  [](const FirmwareRegion& region) { return region.id == "flash"; });
  // Size, address and checksum come from the flash region; a task without one, such as EEPROM
  // alone, keeps the defaults of these fields.
  if (flash != request.regions.end()) {
    package.size = flash->valid_length;
    package.flash_address = flash->start_address;
    package.crc32 = flash->crc32;
  }
  package.packets = std::max<std::uint64_t>(1, (package.size + 255) / 256);
  package.item_id = request.item_id;
  package.item_desc = request.item_desc;
  package.active = false;
  package.chip_id = entry.id;
  return package;
}

std::optional<std::string> offline_reserving_profile_id(const OfflineTaskRequest& request) {
  // Metadata may be present but disabled; such a task reserves nothing, so no profile is named.
  if (!is_enabled(request.offline_rolling_code)) return std::nullopt;
  return request.offline_rolling_code->online_profile_id;
}

OfflineRollingRange offline_rolling_range(const OfflineTaskRequest& request) {
  // Precondition: the request carries rolling metadata. The enabled flag is not looked at here, so
  // callers decide that first.
  const OfflineRollingCodeMetadata& metadata = *request.offline_rolling_code;
  return OfflineRollingRange{request.item_id, metadata.start_value, metadata.increment, metadata.total_count};
}

Result<OfflinePackage> run_write_offline_task(const OfflineTaskRequest& request, const OperationHandle& handle,
                                              const ChannelPtr& sink, StoredOfflineRangeReservation* reservation) {
  PELK_TRY_STATUS(check_distinct_region_ids(request.regions));
  PELK_TRY_STATUS(validate_offline_task_identity(request.item_id, request.item_desc));
  // Recording is the programmer's own tool build's: a stock tool is refused before any run.
  if (is_stock_tool()) return fail(stock_tool_refusal("workmode=2"));
  // A range that cannot be reserved is refused before the programmer is touched.
  if (reservation != nullptr) PELK_TRY_STATUS(reservation->check());
  auto context = resolve_target_context(request.device_id, request.chip_id);
  if (!context) return std::move(context).take_error();
  // This and the endpoint are references into `context`, which therefore has to stay in place
  // until the function returns.
  const CatalogIndexEntry& entry = context->entry;
  const std::string& endpoint = context->programmer.endpoint;
  // One claim from the first listing to the read-back, so that no other instance takes the
  // programmer between the recording and the activation of what it recorded.
  auto claim = claim_programmer_for_run(context->programmer);
  if (!claim) return std::move(claim).take_error();

  // Taken before the recording because the fallback package derives its index from what was stored
  // then. A failure here ends the task with nothing recorded.
  auto listing = run_programmer_extended_command(endpoint, "offline=list");
  if (!listing) return std::move(listing).take_error();
  const auto listed_before = parse_offline_packages(*listing);

  // Holds the images, configuration, metadata and update files the tool opens during its run, so
  // it has to stay in scope until that run is over.
  auto dir = OperationTempDir::create(kTempDirFailed);
  if (!dir) return std::move(dir).take_error();
  auto prepared = prepare_region_files(entry, request.regions, dir->path());
  if (!prepared) return std::move(prepared).take_error();
  if (is_enabled(request.offline_rolling_code)) {
    // May change `prepared`, so it comes before the configuration file and the arguments, which
    // are both built from that list.
    PELK_TRY_STATUS(prepare_rolling_code_images(entry, request, *prepared, *dir));
  }
  auto config_hex = write_config_hex(entry, *prepared, *dir);
  if (!config_hex) return std::move(config_hex).take_error();
  auto meta_path = write_rolling_metadata(entry, request, *dir);
  if (!meta_path) return std::move(meta_path).take_error();
  auto args = build_offline_write_args(entry, endpoint, request, *prepared, *config_hex, *meta_path);
  if (!args) return std::move(args).take_error();
  // The last step that can fail before the range is reserved; each return up to this point has
  // nothing to release.
  PELK_TRY_STATUS(append_rolling_update(*args, request, *dir));
  // Written before the run: a crash once the programmer holds the task cannot lose it.
  if (reservation != nullptr) PELK_TRY_STATUS(reservation->reserve());

  const auto started = std::chrono::steady_clock::now();
  auto run = run_avrdude(*args, endpoint, handle, sink, started, recording_run_spec(*prepared));
  if (!run) {
    // Runs while the claim is still held, so another instance cannot take the programmer while it
    // is left in recording mode.
    restore_online_mode(endpoint);
    // A failed put-back leaves the online counter past the range: values skipped, none repeated.
    if (reservation != nullptr) (void)reservation->release();
    return fail(run.error().message);
  }
  // No release on this path: the programmer may already hold the task and give out its values, so
  // a failed read-back must leave the range taken.
  return read_back_recorded(entry, endpoint, request, listed_before);
}

}  // namespace pelk
