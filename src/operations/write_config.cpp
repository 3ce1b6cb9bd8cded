/*
 * Writes edited configuration values to a chip by checking first and writing last.
 * run_write_config validates the request, finds the programmer, makes a temporary directory and
 * hands it all on as one ConfigWrite, to the area path when the platform is "pic" and to the
 * register path otherwise. Both paths read the chip and compare the old values, then give up
 * cancellation and end in run_config_write, so a failed check leaves the chip unwritten.
 * config_value_write_args checks nothing itself, which is why check_config_values has to come
 * first.
 */
#include "operations/write_config.hpp"

#include <set>
#include <string_view>

#include <algorithm>
#include <chrono>

#include "catalog/catalog_lookup.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "core/events.hpp"
#include "operations/config_images.hpp"
#include "operations/operation_frame.hpp"
#include "operations/region_data.hpp"
#include "operations/region_images.hpp"
#include "programmer/command_line.hpp"
#include "programmer/discovery.hpp"

namespace pelk {
namespace {

constexpr const char* kOperation = "write-config";

/// What the steps of one write share.
struct ConfigWrite {
  // The reference members borrow from run_write_config's arguments and locals, so a ConfigWrite
  // must not outlive that call.
  const TargetContext& context;
  const WriteConfigRequest& request;
  const OperationHandle& handle;
  const ChannelPtr& sink;
  // One start time serves the read-backs, the write and the final event, so their times share one
  // origin.
  MonotonicTime started;
  const OperationTempDir& dir;
};

/// The one writing run: the common arguments, "-F" when the user accepted a chip-id mismatch,
/// then `items`.
Status run_config_write(const ConfigWrite& write, std::vector<std::string> items, std::vector<std::string> regions,
                        std::string message) {
  std::vector<std::string> flags;
  if (needs_identity_override(write.context.entry, false, write.request.allow_identity_mismatch)) {
    push_arg(flags, "-F");
  }
  append_args(flags, std::move(items));
  // The span 25 to 98 leaves 100 to the "done" event, which run_write_config sends only after this
  // run has succeeded.
  const TargetToolRun run{std::move(flags),
                          run_progress(kOperation, "write", std::move(regions), std::move(message), 25, 98)};
  auto outcome =
      run_target_tool(write.context, tool_settings_of(write.request), run, write.handle, write.sink, write.started);
  if (!outcome) return std::move(outcome).take_error();
  return ok_status();
}

/// PelkB: one read of the whole area, the values laid into a copy, the copy written whole.
Status write_config_area(const ConfigWrite& write) {
  const CatalogIndexEntry& entry = write.context.entry;
  auto baseline = read_full_config_baseline(write.context, tool_settings_of(write.request),
                                            write.dir.file("config-baseline.bin"), write.handle, write.sink,
                                            write.started, BaselineProgress{kOperation, 2, 24});
  if (!baseline) return std::move(baseline).take_error();
  auto area = lay_config_values(entry, *baseline, write.request.values);
  if (!area) return std::move(area).take_error();

  // Every check passed: from here on a started write is never cut short.
  write.handle.clear_cancellable();
  const auto hex_path = config_hex_path(write.dir.path());
  // The file is made after cancellation was given up, but a failure here still returns before the
  // tool is started, so the chip keeps its old area.
  const Status written = write_file_atomically(hex_path, config_area_hex(entry, *area));
  if (!written) return fail("准备 PelkB 配置区失败：" + written.error());

  std::vector<std::string> items;
  memory_op_arg(items, "config", MemoryOperation::Write, hex_path, false);
  return run_config_write(write, std::move(items), {"config"}, "正在写入并校验 PelkB 配置区");
}

/// Every other platform: one read-back per value, then all values as immediate writes.
Status write_config_registers(const ConfigWrite& write) {
  const auto& values = write.request.values;
  // Each value is compared right after its own read-back, so the first changed one ends the loop
  // and saves the remaining reads. No write happens inside the loop: with three values and a
  // change in the third, the first two are not written either.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ConfigValueRequest& value = values[i];
    // The file name comes from the id alone. Ids cannot collide here, because check_config_values
    // refuses repeats on the platforms that take this path.
    auto baseline = read_region_baseline(write.context, tool_settings_of(write.request), value.id,
                                         write.dir.file(value.id + "-baseline.bin"), write.handle, write.sink,
                                         write.started, config_value_baseline_progress(i));
    if (!baseline) return std::move(baseline).take_error();
    PELK_TRY_STATUS(check_config_value_unchanged(value, config_value_of(*baseline)));
  }

  // Every check passed: from here on a started write is never cut short.
  write.handle.clear_cancellable();
  // The region list and the write arguments are both built from `ordered`, so the progress names
  // the regions in the order the tool receives them.
  const auto ordered = config_write_order(values);
  std::vector<std::string> regions;
  for (const auto& value : ordered) regions.push_back(value.id);
  return run_config_write(write, config_value_write_args(ordered), std::move(regions), "正在写入并校验配置位");
}

/// The value of a 1- or 2-byte place of the area, little-endian.
std::uint16_t area_value(ByteView area, std::uint64_t offset, std::uint64_t width) {
  // No bounds are checked here: the caller must have shown that offset + width fits in the area.
  // Bytes 0x34, 0x12 with width 2 give 0x1234; with width 1 only 0x34 is read.
  std::uint16_t value = area[offset];
  if (width == 2) value = static_cast<std::uint16_t>(value | area[offset + 1] << 8);
  return value;
}

}  // namespace

Status check_config_values(const CatalogIndexEntry& entry, const std::vector<ConfigValueRequest>& values) {
  if (values.empty()) return fail(kEmptyConfigWrite);
  // The set holds views into the ids of `values`, which stay valid because the vector is not
  // changed during the loop.
  std::set<std::string_view> seen;
  for (const auto& value : values) {
    // "lock" is refused even for a device that lists it among its regions.
    if (!lists_region(entry, value.id) || value.id == "lock") return fail(kUnwritableConfigRegion);
    // Outside PelkB (whose values for one word are laid one over the other into a single
    // write) each value costs a tool run and would be written once per repetition.
    if (entry.platform != "pic" && !seen.insert(value.id).second) return fail(kRepeatedConfigRegion);
  }
  return ok_status();
}

BaselineProgress config_value_baseline_progress(std::size_t index) {
  // Index 0 gives 2 to 7 and index 3 gives 17 to 22, so each read-back starts where the one before
  // it ended.
  const auto start = static_cast<std::uint8_t>(5 * index + 2);
  return BaselineProgress{kOperation, start, static_cast<std::uint8_t>(start + 5)};
}

std::uint16_t config_value_of(ByteView baseline) {
  if (baseline.empty()) return 0;
  if (baseline.size() == 1) return baseline[0];
  // The low byte comes first: a read-back of 0x34, 0x12, 0xFF gives 0x1234, and the third byte
  // plays no part.
  return static_cast<std::uint16_t>(baseline[0] | baseline[1] << 8);
}

Status check_config_value_unchanged(const ConfigValueRequest& value, std::uint16_t current) {
  if (current != value.old_value) return fail(value_changed_refusal(value.id));
  return ok_status();
}

Result<Bytes> lay_config_values(const CatalogIndexEntry& entry, ByteView baseline,
                                const std::vector<ConfigValueRequest>& values) {
  const auto masks = config_register_masks(entry);
  // Only the copy is changed. `baseline` must keep the chip's own bytes, since the merge below
  // reads them again after earlier values have been laid.
  Bytes area(baseline.begin(), baseline.end());
  for (const auto& value : values) {
    const auto offset = config_region_offset(entry, value.id);
    if (!offset) return fail("无法映射 PelkB 配置区 " + value.id);
    const std::uint64_t width = region_size(entry, value.id);
    // The width test comes first, so the shift is only ever by 8 or 16 bits. For a one-byte region
    // 0xFF >> 8 is 0 and passes, while 0x1FF >> 8 is 1 and is refused rather than cut down to
    // 0xFF.
    if ((width != 1 && width != 2) || (value.new_value >> (8 * width)) != 0) {
      return fail(text::ascii_uppercase(value.id) + " 配置值超出区域宽度");
    }
    // Testing the width first keeps `area.size() - width` from wrapping below zero. In a 14-byte
    // area a two-byte value may start at offset 12 (12 > 12 is false) but not at 13.
    if (width > area.size() || *offset > area.size() - width) return fail("PelkB 配置区 " + value.id + " 地址越界");
    // This reads the copy, so it must stay ahead of the store below; after it, the old value at
    // this place would be gone.
    PELK_TRY_STATUS(check_config_value_unchanged(value, area_value(area, *offset, width)));

    // For a one-byte region this store is final. For a word it is replaced by the merged bytes
    // below.
    area[*offset] = static_cast<std::uint8_t>(value.new_value);
    if (width == 2) {
      // Unimplemented bits become 1; the band-gap calibration bits stay as the chip has them.
      const std::uint16_t word =
          merge_config_word(entry, masks, *offset, value.new_value, area_value(baseline, *offset, 2));
      // The merged word goes back low byte first, the order area_value reads, so a later value for
      // the same place is compared with the merged word.
      area[*offset] = static_cast<std::uint8_t>(word);
      area[*offset + 1] = static_cast<std::uint8_t>(word >> 8);
    }
  }
  return area;
}

std::vector<ConfigValueRequest> config_write_order(std::vector<ConfigValueRequest> values) {
  // The parameter is the function's own copy, so sorting it leaves the caller's request order
  // alone. Two values with the same id keep their relative order.
  sort_by_memory_kind(values, [](const ConfigValueRequest& v) -> const std::string& { return v.id; });
  return values;
}

std::vector<std::string> config_value_write_args(const std::vector<ConfigValueRequest>& ordered) {
  std::vector<std::string> args;
  // Each value goes into the arguments directly, so this path needs no data file for the write.
  for (const auto& value : ordered) memory_value_arg(args, value.id, immediate_value_text(value.new_value));
  return args;
}

std::vector<MemoryRegionSnapshot> config_value_snapshots(const CatalogIndexEntry& entry,
                                                         const std::vector<ConfigValueRequest>& values) {
  std::vector<MemoryRegionSnapshot> snapshots;
  // The snapshots are built from the requested values, without another read of the chip, and so
  // describe the chip only once the write has succeeded. A repeated id gives one snapshot per
  // repetition.
  for (const auto& value : config_write_order(values)) {
    snapshots.push_back(entry.platform == "pic" ? config_area_value_snapshot(entry, value.id, value.new_value)
                                                : config_register_value_snapshot(entry, value.id, value.new_value));
  }
  return snapshots;
}

Result<std::vector<MemoryRegionSnapshot>> run_write_config(const WriteConfigRequest& request,
                                                           const OperationHandle& handle, const ChannelPtr& sink) {
  const CatalogIndexEntry* entry = resolve_device_entry(request.chip_id);
  if (entry == nullptr) return fail(kNoConfigWriteAdapter);
  // The request is checked before the programmer is looked up, so an invalid one is refused
  // without touching any hardware.
  PELK_TRY_STATUS(check_config_values(*entry, request.values));
  auto programmer = find_programmer_by_id(request.device_id);
  if (!programmer) return std::move(programmer).take_error();
  const TargetContext context{*entry, std::move(*programmer)};
  auto dir = OperationTempDir::create("无法创建配置位临时目录：");
  if (!dir) return std::move(dir).take_error();

  // `write` borrows `context` and `*dir`, so both are declared before it and live until the
  // function returns, after the last tool run that uses their files.
  const ConfigWrite write{context, request, handle, sink, std::chrono::steady_clock::now(), *dir};
  PELK_TRY_STATUS(entry->platform == "pic" ? write_config_area(write) : write_config_registers(write));
  emit_operation_progress(sink, write.started, kOperation, "done", std::nullopt, 100, "配置位写入完成", false);
  return config_value_snapshots(*entry, request.values);
}

}  // namespace pelk
