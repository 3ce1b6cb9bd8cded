#include "operations/verify_target.hpp"

#include <algorithm>
#include <chrono>

#include "core/events.hpp"
#include "operations/config_baselines.hpp"
#include "operations/config_images.hpp"
#include "operations/region_records.hpp"
#include "operations/operation_frame.hpp"
#include "operations/region_data.hpp"
#include "programmer/command_line.hpp"

namespace pelk {
namespace {

bool has_flash(const std::vector<PreparedRegion>& prepared) {
  return std::any_of(prepared.begin(), prepared.end(), [](const PreparedRegion& p) { return p.region.id == "flash"; });
}

bool has_config_region(const CatalogIndexEntry& entry, const std::vector<PreparedRegion>& prepared) {
  return std::any_of(prepared.begin(), prepared.end(),
                     [&](const PreparedRegion& p) { return is_pic_config_region(entry.platform, p.region.id); });
}

bool has_protection_registers(const CatalogIndexEntry& entry) {
  return std::any_of(entry.register_protections.begin(), entry.register_protections.end(),
                     [](const RegisterProtection& reg) { return reg.protection_mask != 0; });
}

/// Reads the planned baseline into its file; none when the plan reads nothing. The reads
/// follow the operation's cancel flags like the compare itself.
Result<std::optional<Bytes>> read_verify_baseline(const TargetContext& context, const FirmwareActionRequest& request,
                                                  const std::vector<PreparedRegion>& prepared,
                                                  const OperationTempDir& dir, const OperationHandle& handle,
                                                  const ChannelPtr& sink, MonotonicTime started) {
  const ToolSettings settings = tool_settings_of(request);
  Result<Bytes> baseline = Bytes{};
  switch (plan_verify_baseline(context.entry, prepared)) {
    case VerifyBaseline::None:
      return std::optional<Bytes>{};
    case VerifyBaseline::LockRegion:
      baseline = read_region_baseline(context, settings, "lock", dir.file("lock-baseline.bin"), handle, sink, started,
                                      BaselineProgress{kVerifyOperation, 1, 8});
      break;
    case VerifyBaseline::ConfigArea:
      baseline = read_full_config_baseline(context, settings, dir.file("config-baseline.bin"), handle, sink, started,
                                           BaselineProgress{kVerifyOperation, 1, 20});
      break;
  }
  if (!baseline) return std::move(baseline).take_error();
  return std::optional<Bytes>(std::move(*baseline));
}

/// Writes "config.hex" for the configuration regions of a PIC-type chip, over the chip's own
/// area when it was read; answers whether an image was written.
Result<bool> write_config_image(const CatalogIndexEntry& entry, const std::vector<PreparedRegion>& prepared,
                                const std::optional<Bytes>& baseline, const OperationTempDir& dir) {
  if (entry.platform != "pic") return false;
  std::optional<ByteView> area;
  if (baseline) area = ByteView(*baseline);
  auto image = build_config_hex(entry, prepared, area, config_hex_path(dir.path()));
  if (!image) return std::move(image).take_error();
  return image->has_value();
}

}  // namespace

VerifyBaseline plan_verify_baseline(const CatalogIndexEntry& entry, const std::vector<PreparedRegion>& prepared) {
  const bool protected_flash = has_protection_registers(entry) && has_flash(prepared);
  if (entry.platform == "avr" && protected_flash) return VerifyBaseline::LockRegion;
  if (entry.platform == "pic" && (has_config_region(entry, prepared) || protected_flash)) {
    return VerifyBaseline::ConfigArea;
  }
  return VerifyBaseline::None;
}

std::optional<std::string> verify_protection_refusal(const CatalogIndexEntry& entry,
                                                     const std::vector<PreparedRegion>& prepared, ByteView baseline) {
  if (!has_flash(prepared) || entry.register_protections.empty()) return std::nullopt;
  return read_protection_refusal(entry, baseline);
}

std::vector<std::string> verify_flags(const CatalogIndexEntry& entry, const FirmwareActionRequest& request,
                                      const std::vector<PreparedRegion>& prepared, bool config_image_written,
                                      const std::filesystem::path& config_hex) {
  std::vector<std::string> flags;
  if (needs_identity_override(entry, false, request.allow_identity_mismatch)) push_arg(flags, "-F");
  bool config_item_added = false;
  for (const auto& region : prepared) {
    const std::string& id = region.region.id;
    if (config_image_written && is_pic_config_region(entry.platform, id)) {
      // The configuration area is compared whole, once, from the image.
      if (!config_item_added) memory_op_arg(flags, "config", MemoryOperation::Verify, config_hex, false);
      config_item_added = true;
      continue;
    }
    memory_op_arg(flags, id, MemoryOperation::Verify, region.file, !region_file_is_hex(id));
  }
  return flags;
}

AvrdudeRunSpec verify_run_spec(const std::vector<PreparedRegion>& prepared) {
  return read_only_run(
      run_progress(kVerifyOperation, "verify", prepared_region_names(prepared), "正在逐区域校验固件", 8, 98));
}

Status run_verify_target(const FirmwareActionRequest& request, const OperationHandle& handle, const ChannelPtr& sink) {
  PELK_TRY_STATUS(check_distinct_region_ids(request.regions));
  auto context = resolve_target_context(request.device_id, request.chip_id);
  if (!context) return std::move(context).take_error();
  const CatalogIndexEntry& entry = context->entry;
  auto dir = OperationTempDir::create("无法创建校验临时目录：");
  if (!dir) return std::move(dir).take_error();
  auto prepared = prepare_region_files(entry, request.regions, dir->path());
  if (!prepared) return std::move(prepared).take_error();
  const auto started = std::chrono::steady_clock::now();

  auto baseline = read_verify_baseline(*context, request, *prepared, *dir, handle, sink, started);
  if (!baseline) return std::move(baseline).take_error();
  if (*baseline) {
    if (auto refusal = verify_protection_refusal(entry, *prepared, **baseline)) return fail(std::move(*refusal));
  }
  auto image_written = write_config_image(entry, *prepared, *baseline, *dir);
  if (!image_written) return std::move(image_written).take_error();

  const TargetToolRun verify{verify_flags(entry, request, *prepared, *image_written, config_hex_path(dir->path())),
                             verify_run_spec(*prepared)};
  auto run = run_target_tool(*context, tool_settings_of(request), verify, handle, sink, started);
  if (!run) return std::move(run).take_error();

  emit_operation_progress(sink, started, kVerifyOperation, "done", std::nullopt, 100, "固件校验通过", false);
  return ok_status();
}

}  // namespace pelk
