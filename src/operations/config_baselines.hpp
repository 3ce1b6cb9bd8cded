#pragma once
// Baseline reads: before write back and write configuration change the chip, and before verify
// compares it, the operation reads the chip's current contents of one region, or of the whole
// PIC configuration area, into a file of its temporary directory, with the tool told to write
// nothing ("-n"). The writing operations compare the baseline with what the user read and
// refuse the whole request when the chip changed since (a changed chip is never overwritten);
// verify tests it for a read-protected flash. This file also holds those refusals' texts.
//
// Threads: the reads run the tool on the calling operation's blocking-pool thread and follow
// its cancel flags (an operation is still cancellable during its baseline reads); the texts
// and the protection test are pure and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/events.hpp"
#include "core/operation_manager.hpp"
#include "operations/operation_frame.hpp"

namespace pelk {

/// How a baseline read reports: the progress records carry the calling operation's name and
/// the stage "verify-baseline", rising from `start_progress` to `end_progress`.
struct BaselineProgress {
  std::string operation;
  std::uint8_t start_progress = 0;
  std::uint8_t end_progress = 100;
};

/// What a baseline read adds to the common arguments: "-F" on devices identified by chip id
/// (whatever the request's allowIdentityMismatch says), "-n", then "-U" "<memory>:r:<file>:r".
std::vector<std::string> baseline_read_flags(const CatalogIndexEntry& entry, std::string_view memory,
                                             const std::filesystem::path& file);

/// Reads region `region_id` of the chip into `file` (raw) in one run that writes nothing and
/// answers the file's bytes exactly as the tool wrote them (no fitting). Failures: an argument
/// builder's text, the runner's message ("CANCELLED" after a cancel), or
/// "读取 {region id} 基线失败：{system text}".
Result<Bytes> read_region_baseline(const TargetContext& context, const ToolSettings& settings,
                                   std::string_view region_id, const std::filesystem::path& file,
                                   const OperationHandle& handle, const ChannelPtr& sink, MonotonicTime started,
                                   const BaselineProgress& progress);

/// Reads the whole PIC configuration area (memory "config") into `file` and answers it fitted
/// to region_size(entry, "config"): a short read completed with the erased value, a long one
/// cut. Failures: as above, "读取 config 基线失败：{system text}", or
/// "CONFIG 读取长度未对齐存储字宽 {w}" for a read that is not whole words.
Result<Bytes> read_full_config_baseline(const TargetContext& context, const ToolSettings& settings,
                                        const std::filesystem::path& file, const OperationHandle& handle,
                                        const ChannelPtr& sink, MonotonicTime started,
                                        const BaselineProgress& progress);

/// The refusal of write back when the chip's region no longer has the CRC the user read.
inline constexpr const char* kContentChangedRefusal = "器件内容已变化，请重新读取后再写回";

/// The refusal of write configuration when a value on the chip is no longer the one the user
/// read: "{ID} 已变化，请重新读取" (the id upper-cased with ASCII rules).
std::string value_changed_refusal(std::string_view region_id);

/// The refusals of verify on a chip whose flash is read-protected.
inline constexpr const char* kCodeProtectionRefusal =
    "目标器件已启用代码保护（CP），Flash 内容不可读取，因此无法执行校验。解除保护需要擦除芯片，擦除会清除器件中的程序。";
inline constexpr const char* kLockBitsRefusal =
    "目标器件的锁定位（LB）已禁止 Flash 读取和校验，因此无法执行校验。解除保护需要擦除芯片，擦除会清除器件中的程序。";

/// Whether a baseline shows the flash read-protected, as the refusal text of the platform.
/// "pic": `baseline` is the configuration area; each register with a protection mask is
/// tested on its 16-bit word (registers without a place in the area, or whose word lies
/// outside the baseline, are skipped). "avr": `baseline` is the lock region; only the register
/// "lock" (ASCII case ignored) is tested, on its first byte (an empty baseline is skipped).
/// Registers are taken in catalog order and the first protected one decides; other platforms,
/// and no protected register: none.
std::optional<std::string> read_protection_refusal(const CatalogIndexEntry& entry, ByteView baseline);

}  // namespace pelk
