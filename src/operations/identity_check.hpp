#pragma once
// The chip's identity after a read: the signature of PelkA chips, the chip id of PelkB chips
// (from the tool's output, from a read "chipid" region, or over the programmer's direct link
// when neither gave it), the verdict and the warnings.
//
// Threads: the worker's blocking-pool thread; the parsers are pure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/clock.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "operations/region_records.hpp"
#include "programmer/direct_link.hpp"
#include "programmer/programmer_device.hpp"

namespace pelk {

/// The identity verdict of a read.
struct IdentityCheck {
  std::string kind;  // the entry's identity kind
  std::optional<std::string> value;  // "0x1E 95 0F" or "0x0A43"
  std::optional<bool> matches;
  std::vector<std::string> candidate_device_ids;
};

/// kind, value, matches (null when absent), candidateDeviceIds.
const strict_json::Record<IdentityCheck>& json_record(strict_json::Tag<IdentityCheck>);
Json identity_check_json(const IdentityCheck& identity);

/// The chip id after "read" on the first line naming "icsp deviceid verified|mismatch" or
/// "icsp device id verified|mismatch" (ASCII case ignored) that carries one.
std::optional<std::uint32_t> parse_icsp_device_id(std::string_view output);

/// The number after `key` and "=" in `text` (key found with ASCII case ignored; "0x" for
/// hexadecimal, else decimal digits), or none.
std::optional<std::uint32_t> parse_key_number(std::string_view text, std::string_view key);

/// The device the programmer's ICSP firmware is told to use.
struct PelkbDeviceSelection {
  std::uint8_t family = 1;
  std::uint16_t index = 0;

  bool operator==(const PelkbDeviceSelection&) const = default;
};

/// The family and index the tool printed ("programmer verified device identity family=N
/// index=N"), if any line gives both.
std::optional<PelkbDeviceSelection> selection_from_output(std::string_view output);

/// Family 1 and the "# [xml idx N]" index of `part_id` in the PelkB definition file's text, or
/// "PelkB 配置文件缺少 {part} 的设备索引".
Result<PelkbDeviceSelection> selection_from_definitions(std::string_view definitions, std::string_view part_id);

/// The chip-id exchange on an open link: sign-on, select the device, enter ICSP, load the
/// address, read two bytes, leave ICSP (whenever entering succeeded). The failure of any step,
/// or both failures joined when reading and leaving both failed.
Result<std::uint32_t> exchange_icsp_chip_id(DirectLink& link, const PelkbDeviceSelection& selection,
                                            std::uint32_t address, Clock& clock = system_clock());

/// A chip id, and the note left when it could not be obtained.
struct ChipIdReading {
  std::optional<std::uint32_t> chip_id;
  std::optional<std::string> note;
};

/// How the direct link is opened (the programmer's own by default; tests give another).
using LinkOpener = std::function<Result<std::unique_ptr<DirectLink>>(const ProgrammerDevice&)>;

/// The chip id: `known` unchanged, else read over the programmer's direct link; `tarnwick_conf`
/// is the PelkB definition file used when the output names no device.
ChipIdReading read_icsp_chip_id(std::optional<std::uint32_t> known, std::string_view output,
                                const CatalogIndexEntry& entry, const ProgrammerDevice& programmer,
                                const std::filesystem::path& tarnwick_conf, const LinkOpener& open_link);

/// The identity of a signature device from its read regions; fails with
/// "目标签名不匹配：期望 {:02X} {:02X} {:02X}" when the chip answers another signature.
Result<IdentityCheck> check_signature_identity(const CatalogIndexEntry& entry,
                                               const std::map<std::string, MemoryRegionSnapshot>& regions);

/// The identity of a chip-id device from the chip id obtained (or not); adds its warning.
IdentityCheck check_chip_id_identity(const CatalogIndexEntry& entry, const ChipIdReading& reading,
                                     std::vector<std::string>& warnings);

/// The first two bytes of a read "chipid" region, little-endian, when it holds two.
std::optional<std::uint32_t> chip_id_from_regions(const std::map<std::string, MemoryRegionSnapshot>& regions);

}  // namespace pelk
