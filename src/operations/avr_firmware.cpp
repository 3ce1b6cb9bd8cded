#include "operations/avr_firmware.hpp"

#include <algorithm>
#include <optional>

#include "catalog/catalog_lookup.hpp"
#include "common/text.hpp"
#include "operations/region_builders.hpp"
#include "operations/region_data.hpp"

namespace pelk {
namespace {

// The combined AVR address space of HEX and ELF files.
constexpr std::uint64_t kCombinedSpace = 0x800000;
constexpr std::uint64_t kEepromBase = 0x810000;
constexpr std::uint64_t kFuseBase = 0x820000;
constexpr std::uint64_t kLastFuse = 0x820002;
constexpr std::uint64_t kLockAddress = 0x830000;

/// Whether any address lies in the combined address space above flash.
bool uses_combined_space(const IntelHexRuns& data) {
  return std::any_of(data.runs.begin(), data.runs.end(), [](const HexRun& run) { return run.end() > kCombinedSpace; });
}

/// What the AVR path does with a file: answer at once (a fuse file, or a file that needs an
/// assignment), or convert these memories, in this order.
struct AvrInspectionPlan {
  std::optional<InspectedRegions> answer;
  std::vector<std::string> conversions;
};

AvrInspectionPlan answer(InspectedRegions regions) { return AvrInspectionPlan{std::move(regions), {}}; }
AvrInspectionPlan convert(std::vector<std::string> ids) { return AvrInspectionPlan{std::nullopt, std::move(ids)}; }

/// One byte per address, the last one the file gives for it, in address order. (Pairing the
/// raw pairs by position would hand a byte written twice to two fuses.)
std::vector<HexPair> last_byte_per_address(const std::vector<HexPair>& sorted) {
  std::vector<HexPair> bytes;
  for (const auto& pair : sorted) {
    if (!bytes.empty() && bytes.back().address == pair.address) {
      bytes.back() = pair;
    } else {
      bytes.push_back(pair);
    }
  }
  return bytes;
}

/// A fuse file: its bytes in address order go to the memories its name suggests, one each;
/// the addresses matter only through their order.
Result<InspectedRegions> fuse_file_regions(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                           FirmwareFormat format, ByteView content) {
  if (format != FirmwareFormat::Hex) return fail("Fuse/Lock 配置文件必须使用 Intel HEX 格式");
  auto sorted = sorted_hex_pairs(content);
  if (!sorted) return std::move(sorted).take_error();
  if (sorted->empty()) return fail("配置文件中没有有效数据");
  const std::vector<HexPair> bytes = last_byte_per_address(*sorted);
  const std::vector<std::string> candidates = fuse_candidates(text::ascii_lowercase(request.name));
  InspectedRegions result;
  for (std::size_t i = 0; i < candidates.size() && i < bytes.size(); ++i) {
    if (!lists_region(entry, candidates[i])) continue;  // its byte goes with it
    const Bytes value{bytes[i].value};
    auto built = region_from_bytes(entry, request, candidates[i], value);
    if (!built) return std::move(built).take_error();
    if (*built) result.regions.push_back(std::move(**built));
  }
  if (result.regions.empty()) return fail("配置文件中未找到当前器件支持的 Fuse/Lock 数据");
  return result;
}

/// A HEX file assigned to flash or EEPROM must lie inside that memory; an EEPROM file may use
/// the combined address space. The first byte outside it, in file order, is named.
Status check_assigned_slot(const CatalogIndexEntry& entry, std::string_view assignment, const IntelHexRuns& data) {
  const std::uint64_t offset = assignment == "eeprom" && uses_combined_space(data) ? kEepromBase : 0;
  const std::uint64_t size = region_size(entry, assignment);
  for (const HexRun& run : data.runs) {
    const bool inside = run.address >= offset && run.end() <= offset + size;
    if (!inside) {
      const std::uint64_t outside = run.address < offset ? run.address : std::max(run.address, offset + size);
      return fail(text::ascii_uppercase(assignment) + " 地址 0x" + hex_number(outside) + " 超出当前槽位 " +
                  std::to_string(size) + " 字节容量");
    }
  }
  return ok_status();
}

/// An unassigned HEX file: the memories of the combined address space it fills, or, for a
/// file with flash addresses only, the question which memory it is for.
Result<AvrInspectionPlan> plan_auto_hex(const CatalogIndexEntry& entry, const IntelHexRuns& data) {
  if (uses_combined_space(data)) {
    auto ids = avr_hex_region_ids(entry, hex_pairs(data));
    if (!ids) return std::move(ids).take_error();
    return convert(std::move(*ids));
  }
  const std::uint64_t limit = region_size(entry, "flash");
  for (const HexRun& run : data.runs) {
    if (run.end() > limit) {
      const std::uint64_t beyond = std::max(run.address, limit);
      return fail("FLASH 地址 0x" + hex_number(beyond) + " 超出器件 " + std::to_string(limit) + " 字节容量");
    }
  }
  return answer(InspectedRegions{{}, true});
}

/// The plan for a file; its memories are not yet narrowed to the chip's own.
Result<AvrInspectionPlan> plan_memories(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                        FirmwareFormat format, ByteView content) {
  const std::string& assignment = request.assignment;
  if (assignment == "config") {
    auto fuses = fuse_file_regions(entry, request, format, content);
    if (!fuses) return std::move(fuses).take_error();
    return answer(std::move(*fuses));
  }
  if (assignment == "auto" && format == FirmwareFormat::Bin) return answer(InspectedRegions{{}, true});
  if (format == FirmwareFormat::Hex && (assignment == "flash" || assignment == "eeprom")) {
    auto parsed = parse_intel_hex_runs(as_text(content));
    if (!parsed) return std::move(parsed).take_error();
    PELK_TRY_STATUS(check_assigned_slot(entry, assignment, *parsed));
    return convert({assignment});
  }
  if (assignment == "auto" && format == FirmwareFormat::Elf) {
    std::vector<std::string> ids;
    for (const auto& id : entry.region_ids) {
      if (id != "signature") ids.push_back(id);
    }
    return convert(std::move(ids));
  }
  if (assignment == "auto") {
    auto parsed = parse_intel_hex_runs(as_text(content));
    if (!parsed) return std::move(parsed).take_error();
    return plan_auto_hex(entry, *parsed);
  }
  return convert({assignment});
}

}  // namespace

std::vector<std::string> fuse_candidates(std::string_view lower_name) {
  static const std::vector<std::string> kAll{"lfuse", "hfuse", "efuse", "lock"};
  for (const auto& id : kAll) {
    if (lower_name.find(id) != std::string_view::npos) return {id};
  }
  return kAll;
}

Result<std::vector<std::string>> avr_hex_region_ids(const CatalogIndexEntry& entry,
                                                    const std::vector<HexPair>& pairs) {
  const std::uint64_t limit = region_size(entry, "flash");
  const std::uint64_t eeprom_end = kEepromBase + region_size(entry, "eeprom");
  bool flash = false;
  bool eeprom = false;
  bool fuses = false;
  bool lock = false;
  for (const auto& pair : pairs) {
    const std::uint64_t a = pair.address;
    const bool valid = a < limit || (a >= kEepromBase && a < eeprom_end) || (a >= kFuseBase && a <= kLastFuse) ||
                       a == kLockAddress;
    if (!valid) return fail("固件地址 0x" + hex_number(a) + " 不属于当前器件的有效存储区");
    flash = flash || a < kCombinedSpace;
    eeprom = eeprom || (a >= kEepromBase && a < kFuseBase);
    fuses = fuses || (a >= kFuseBase && a <= kLastFuse);
    lock = lock || a == kLockAddress;
  }
  std::vector<std::string> ids;
  if (flash) ids.emplace_back("flash");
  if (eeprom) ids.emplace_back("eeprom");
  if (fuses) ids.insert(ids.end(), {"lfuse", "hfuse", "efuse"});
  if (lock) ids.emplace_back("lock");
  return ids;
}

Result<InspectedRegions> inspect_avr_firmware(const CatalogIndexEntry& entry, const InspectFirmwareRequest& request,
                                              FirmwareFormat format, ByteView content,
                                              const FirmwareConverterFactory& open_converter) {
  auto plan = plan_memories(entry, request, format, content);
  if (!plan) return std::move(plan).take_error();
  if (plan->answer) return std::move(*plan->answer);
  std::erase_if(plan->conversions, [&](const std::string& id) { return !lists_region(entry, id); });
  auto converter = open_converter(entry, content, format);
  if (!converter) return std::move(converter).take_error();
  InspectedRegions result;
  for (const auto& id : plan->conversions) {
    auto image = (*converter)->convert(id);
    if (!image) return std::move(image).take_error();
    if (!*image) continue;
    auto built = region_from_bytes(entry, request, id, **image);
    if (!built) return std::move(built).take_error();
    if (*built) result.regions.push_back(std::move(**built));
  }
  if (result.regions.empty()) return fail("固件中未找到适用于当前器件的存储区");
  return result;
}

}  // namespace pelk
