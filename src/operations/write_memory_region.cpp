/*
 * Replaces the contents of one memory region, provided the chip still holds what the user started
 * from. run_write_memory_region checks the target and the new data before any tool run, reads the
 * region into a temporary file and compares its CRC with the request's. Only then does it prepare
 * the data file, give up cancellation and start the writing run. The order matters: every refusal
 * has to come before run_write_back, which makes no checks of its own.
 */
#include "operations/write_memory_region.hpp"

#include <algorithm>
#include <chrono>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "core/events.hpp"
#include "operations/config_baselines.hpp"
#include "operations/operation_frame.hpp"
#include "operations/region_data.hpp"
#include "operations/region_images.hpp"
#include "programmer/command_line.hpp"
#include "programmer/discovery.hpp"

namespace pelk {
namespace {

constexpr const char* kOperation = "write-memory";

// Any other region is refused for write-back, even when the device lists it.
bool is_write_back_region(std::string_view region) {
  return region == "flash" || region == "eeprom" || region == "userid";
}

/// The one writing run, after every check passed.
Status run_write_back(const TargetContext& context, const WriteMemoryRequest& request,
                      const std::filesystem::path& data_file, const OperationHandle& handle, const ChannelPtr& sink,
                      MonotonicTime started) {
  // The span 25 to 98 follows the read-back's 2 to 24 and leaves 100 to the final event.
  const TargetToolRun write{write_back_flags(context.entry, request, data_file),
                            run_progress(kOperation, "write", {request.region}, "正在写入并校验存储区", 25, 98)};
  auto run = run_target_tool(context, tool_settings_of(request), write, handle, sink, started);
  if (!run) return std::move(run).take_error();
  return ok_status();
}

}  // namespace

Status check_write_back_target(const CatalogIndexEntry& entry, const WriteMemoryRequest& request) {
  if (request.chip_id != entry.id || !is_write_back_region(request.region) || !lists_region(entry, request.region)) {
    return fail(kWriteBackUnsupported);
  }
  return ok_status();
}

Result<Bytes> decode_write_back_data(const CatalogIndexEntry& entry, const WriteMemoryRequest& request) {
  auto data = base64_decode(request.data);
  if (!data) return fail(kWriteBackNotBase64);
  // The size must match exactly, since nothing is padded or cut: for a 1024-byte region, 1023 and
  // 1025 bytes are both refused.
  if (data->size() != region_size(entry, request.region)) return fail(kWriteBackLengthMismatch);
  return data;
}

// `baseline` is taken by value because the fit changes it in place; the CRC must be computed after
// that, over the full region size.
Status check_region_unchanged(const CatalogIndexEntry& entry, std::string_view region_id, Bytes baseline,
                              std::string_view base_crc32) {
  // The user's read was fitted the same way (a tool may leave out trailing erased bytes), so
  // an unchanged chip gives the same CRC.
  PELK_TRY_STATUS(decode_region_read(entry, region_id, baseline, region_size(entry, region_id)));
  // Only the request's text is upper-cased, so the comparison relies on format_crc32_hex returning
  // capitals. A request CRC in lower-case hex digits therefore matches as well.
  if (format_crc32_hex(baseline) != text::ascii_uppercase(base_crc32)) return fail(kContentChangedRefusal);
  return ok_status();
}

std::vector<std::string> write_back_flags(const CatalogIndexEntry& entry, const WriteMemoryRequest& request,
                                          const std::filesystem::path& data_file) {
  std::vector<std::string> flags;
  if (needs_identity_override(entry, false, request.allow_identity_mismatch)) push_arg(flags, "-F");
  // Only flash asks for the chip erase. On an "eeprom" or "userid" write it would also wipe the
  // program in flash, which this request does not write back.
  if (request.region == "flash") {
    push_arg(flags, "-e");
    // The chip erase would wipe a PIC's EEPROM, which a write-back of flash must keep.
    append_args(flags, preserve_eeprom_args(entry, true));
  }
  // The `true` selects the raw format, which fits a data file holding the region's plain bytes.
  memory_op_arg(flags, request.region, MemoryOperation::Write, data_file, true);
  return flags;
}

Result<MemoryRegionSnapshot> run_write_memory_region(const WriteMemoryRequest& request, const OperationHandle& handle,
                                                     const ChannelPtr& sink) {
  const CatalogIndexEntry* entry = resolve_device_entry(request.chip_id);
  if (entry == nullptr) return fail(kNoWriteBackAdapter);
  PELK_TRY_STATUS(check_write_back_target(*entry, request));
  auto programmer = find_programmer_by_id(request.device_id);
  if (!programmer) return std::move(programmer).take_error();
  // Decoding before the temporary directory and the read-back means unusable data costs no access
  // to the chip.
  auto data = decode_write_back_data(*entry, request);
  if (!data) return std::move(data).take_error();
  auto dir = OperationTempDir::create("无法创建写回临时目录：");
  if (!dir) return std::move(dir).take_error();
  const TargetContext context{*entry, std::move(*programmer)};
  const auto started = std::chrono::steady_clock::now();

  auto baseline = read_region_baseline(context, tool_settings_of(request), request.region, dir->file("baseline.bin"),
                                       handle, sink, started, BaselineProgress{kOperation, 2, 24});
  if (!baseline) return std::move(baseline).take_error();
  PELK_TRY_STATUS(check_region_unchanged(*entry, request.region, std::move(*baseline), request.base_crc32));
  const auto data_file = dir->file("write.bin");
  // This still happens while the operation can be cancelled, and a failure here leaves the chip
  // unwritten.
  const Status written = write_file_atomically(data_file, as_text(*data));
  if (!written) return fail("准备写回数据失败：" + written.error());

  // The chip still holds what the user read: from here on a started write is never cut short.
  handle.clear_cancellable();
  PELK_TRY_STATUS(run_write_back(context, request, data_file, handle, sink, started));
  emit_operation_progress(sink, started, kOperation, "done", request.region, 100, "写回与校验完成", false);
  // The snapshot is made from the bytes sent, not from another read; the writing run has already
  // verified them against the chip.
  return make_region_snapshot(*entry, request.region, *data);
}

}  // namespace pelk
