#pragma once
// write_memory_region: writes one whole region (flash, EEPROM or user id) with contents the
// user read from this chip and edited. The write is optimistic: the request carries the CRC-32
// of what the user read, the region is read back (without writing) just before the write, and
// nothing is written when the chip no longer holds what the user read. The operation is
// cancellable through that read-back and until its data file is written, not after.
//
// Threads: the worker runs on a blocking-pool thread (one device operation at a time); the
// other functions are pure and may be called from any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "operations/region_records.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

inline constexpr const char* kNoWriteBackAdapter = "当前器件尚未配置真实写回适配器";
inline constexpr const char* kWriteBackUnsupported = "写回请求不受支持";
inline constexpr const char* kWriteBackNotBase64 = "写回数据不是有效 Base64";
inline constexpr const char* kWriteBackLengthMismatch = "写回数据长度与器件容量不一致";

/// Whether the request may write back on this device: its chipId exactly the entry's id (not
/// a name or alias the catalog lookup would also accept), its region "flash", "eeprom" or
/// "userid" (exact text) and one of the device's region ids. Else "写回请求不受支持".
Status check_write_back_target(const CatalogIndexEntry& entry, const WriteMemoryRequest& request);

/// The new contents: strict Base64 ("写回数据不是有效 Base64") of exactly the region's size
/// ("写回数据长度与器件容量不一致").
Result<Bytes> decode_write_back_data(const CatalogIndexEntry& entry, const WriteMemoryRequest& request);

/// Whether the chip still holds what the user read: the read-back (`baseline`, as the tool
/// wrote it) is fitted to the region's size as a read is, then its CRC-32 text must equal
/// `base_crc32` upper-cased, as whole texts. Fails with the fit's text or
/// "器件内容已变化，请重新读取后再写回".
Status check_region_unchanged(const CatalogIndexEntry& entry, std::string_view region_id, Bytes baseline,
                              std::string_view base_crc32);

/// The write's own arguments after the common ones: "-F" (a chip-id device whose mismatch the
/// user accepted), "-e" for flash, then "-U" "<region>:w:<file>:r". No "-V": the tool verifies.
std::vector<std::string> write_back_flags(const CatalogIndexEntry& entry, const WriteMemoryRequest& request,
                                          const std::filesystem::path& data_file);

/// The worker of write_memory_region: the snapshot of the written contents.
Result<MemoryRegionSnapshot> run_write_memory_region(const WriteMemoryRequest& request, const OperationHandle& handle,
                                                     const ChannelPtr& sink);

}  // namespace pelk
