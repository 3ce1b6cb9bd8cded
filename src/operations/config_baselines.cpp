/*
 * Fetches a chip's current contents through a file: one tool run reads a memory into it, then the
 * file is loaded into bytes. The region read returns those bytes untouched, while the full
 * configuration read also fits them to the area's size. The protection test works on such bytes
 * alone, looking up each catalog register's value and comparing its masked bits. Each step depends
 * on the one before, so a failed run ends the read before the file is opened.
 */
#include "operations/config_baselines.hpp"

#include "catalog/catalog_lookup.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "operations/region_data.hpp"
#include "programmer/command_line.hpp"

namespace pelk {
namespace {

constexpr const char* kStage = "verify-baseline";

/// One no-write run of the tool that reads `memory` into `file`.
Status run_baseline_read(const TargetContext& context, const ToolSettings& settings, std::string_view memory,
                         const std::filesystem::path& file, const OperationHandle& handle, const ChannelPtr& sink,
                         MonotonicTime started, const BaselineProgress& progress, std::string message) {
  const TargetToolRun read{baseline_read_flags(context.entry, memory, file),
                           read_only_run(run_progress(progress.operation, kStage, {std::string(memory)},
                                                     std::move(message), progress.start_progress,
                                                     progress.end_progress))};
  // Only success or failure of the run matters here; the data itself is picked up from `file`
  // afterwards.
  auto run = run_target_tool(context, settings, read, handle, sink, started);
  if (!run) return std::move(run).take_error();
  return ok_status();
}

Result<Bytes> read_baseline_file(std::string_view memory, const std::filesystem::path& file) {
  auto content = read_file(file);
  if (!content) return fail("读取 " + std::string(memory) + " 基线失败：" + content.error());
  return Bytes(content->begin(), content->end());
}

/// The value of one register in a baseline, or none when it cannot be found there.
std::optional<std::uint32_t> register_value(const CatalogIndexEntry& entry, const RegisterProtection& reg,
                                            ByteView baseline) {
  if (entry.platform == "pic") {
    const auto offset = config_region_offset(entry, reg.register_id);
    // The size test comes first because `size() - 2` is unsigned and would wrap on a shorter
    // baseline, letting any offset through. With 14 bytes, offset 12 is the last one accepted,
    // since the word needs bytes 12 and 13.
    if (!offset || baseline.size() < 2 || *offset > baseline.size() - 2) return std::nullopt;
    // Low byte first: bytes FF 3F give 0x3FFF.
    return static_cast<std::uint32_t>(baseline[*offset] | baseline[*offset + 1] << 8);
  }
  // The caller lets only "pic" and "avr" in, so this branch handles the AVR lock byte.
  if (!text::ascii_iequals(reg.register_id, "lock") || baseline.empty()) return std::nullopt;
  return baseline[0];
}

}  // namespace

std::vector<std::string> baseline_read_flags(const CatalogIndexEntry& entry, std::string_view memory,
                                             const std::filesystem::path& file) {
  std::vector<std::string> flags;
  if (needs_identity_override(entry, true, false)) push_arg(flags, "-F");
  push_arg(flags, "-n");
  memory_op_arg(flags, memory, MemoryOperation::Read, file, true);
  return flags;
}

Result<Bytes> read_region_baseline(const TargetContext& context, const ToolSettings& settings,
                                   std::string_view region_id, const std::filesystem::path& file,
                                   const OperationHandle& handle, const ChannelPtr& sink, MonotonicTime started,
                                   const BaselineProgress& progress) {
  PELK_TRY_STATUS(
      run_baseline_read(context, settings, region_id, file, handle, sink, started, progress, "正在校验器件当前内容"));
  return read_baseline_file(region_id, file);
}

Result<Bytes> read_full_config_baseline(const TargetContext& context, const ToolSettings& settings,
                                        const std::filesystem::path& file, const OperationHandle& handle,
                                        const ChannelPtr& sink, MonotonicTime started,
                                        const BaselineProgress& progress) {
  PELK_TRY_STATUS(
      run_baseline_read(context, settings, "config", file, handle, sink, started, progress, "正在读取完整配置区基线"));
  auto area = read_baseline_file("config", file);
  if (!area) return area;
  // Fits `area` in place, so callers can rely on its length being the configuration area's size;
  // build_config_hex refuses a baseline of another length.
  PELK_TRY_STATUS(decode_region_read(context.entry, "config", *area, region_size(context.entry, "config")));
  return area;
}

std::string value_changed_refusal(std::string_view region_id) {
  return text::ascii_uppercase(region_id) + " 已变化，请重新读取";
}

std::optional<std::string> read_protection_refusal(const CatalogIndexEntry& entry, ByteView baseline) {
  if (entry.platform != "pic" && entry.platform != "avr") return std::nullopt;
  for (const auto& reg : entry.register_protections) {
    // With a mask of 0 the comparison below would be 0 against `protected_value`, so a register
    // with a protected value of 0 would make every chip look protected.
    if (reg.protection_mask == 0) continue;
    const auto value = register_value(entry, reg, baseline);
    // Only the bits under the mask count. With mask 0x03 and protected value 0x00, a lock byte of
    // 0xFC is protected and 0xFF is not. A register whose value cannot be found is passed over,
    // and the search goes on with the next one.
    if (!value || (*value & reg.protection_mask) != reg.protected_value) continue;
    return std::string(entry.platform == "pic" ? kCodeProtectionRefusal : kLockBitsRefusal);
  }
  return std::nullopt;
}

}  // namespace pelk
