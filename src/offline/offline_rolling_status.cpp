/*
 * Reads the tool's rolling report line into an OfflineRollingStatus and later shifts its offset to
 * a device address. The parser finds the marked line, reads three counts, and lets the number of
 * tokens choose between the short, empty and full forms. The full form may carry the stored
 * metadata record, which has to agree with the counts beside it. A failed check drops the whole
 * line, never just one field. Placement is a separate step to run once per parsed status, because
 * it overwrites the offset with the absolute address.
 */
#include "offline/offline_rolling_status.hpp"

#include <limits>
#include <vector>

#include "common/hex.hpp"
#include "common/text.hpp"
#include "offline/offline_reports.hpp"
#include "offline/report_digits.hpp"
#include "rolling/rolling_code_placement.hpp"
#include "rolling/rolling_code_values.hpp"

namespace pelk {
namespace {

using strict_json::Absent;
using strict_json::Record;

// One optional '+', then digits of `radix` only; at most `max`.
std::optional<RollingValue> report_number(std::string_view digits, unsigned radix, RollingValue max) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  return report_digits(digits, radix, max);
}

// The result is a view into the report text, so it must not outlive it. A key with nothing after
// it gives an empty view, not none.
std::optional<std::string_view> value_of(std::string_view token, std::string_view key) {
  if (!token.starts_with(key)) return std::nullopt;
  return token.substr(key.size());
}

// None stands for a wrong key as well as a bad number, so callers need a single test per token.
std::optional<RollingValue> keyed_number(std::string_view token, std::string_view key, unsigned radix,
                                         RollingValue max) {
  const auto value = value_of(token, key);
  if (!value) return std::nullopt;
  return report_number(*value, radix, max);
}

// These limits match the fields the values end up in, so the narrowing casts further down lose
// nothing.
constexpr RollingValue kU8 = 0xFF;
constexpr RollingValue kU16 = 0xFFFF;
constexpr RollingValue kU32 = 0xFFFFFFFFULL;

bool valid_memory_unit(std::string_view memory, std::string_view unit) {
  return (memory == "eeprom" && unit == "byte") || (memory == "flash" && (unit == "byte" || unit == "word")) ||
         (memory == "userid" && unit == "word");
}

// The stored configuration agrees with the reported counts and placement.
bool metadata_agrees(const OfflineRollingCodeMetadata& meta, const OfflineRollingStatus& status,
                     const std::optional<RollingValue>& current) {
  // The stored total must equal the counts handed out plus those left: total 100 agrees with
  // reserved 30 and remaining 70.
  const auto total = report_number(meta.total_count, 10, kU32);
  // Added in 64 bits, since two 32-bit counts can exceed 32 bits and a wrapped sum could match a
  // wrong total.
  const std::uint64_t handed = std::uint64_t{status.reserved_count} + status.remaining_count;
  if (!total || handed > kU32 || *total != handed) return false;
  // The optionals are dereferenced unchecked, so the caller fills them first. Both addresses are
  // still region offsets here, which is why this runs before placement.
  if (meta.memory != *status.memory || meta.start_address != *status.start_address) return false;
  if (meta.increment != *status.increment) return false;
  if (meta.memory == "userid" && meta.pic_flash_mode != "raw") return false;
  const auto start = report_number(meta.start_value, 10, kMaxRollingValue);
  const auto increment = report_number(meta.increment, 10, kMaxRollingValue);
  if (!start || !increment) return false;
  const RollingValue reserved = status.reserved_count;
  // Dividing first keeps the product within kMaxRollingValue, and the zero test guards the
  // division. The next check does the same for the sum.
  if (reserved != 0 && *increment > kMaxRollingValue / reserved) return false;
  const RollingValue advanced = *increment * reserved;
  if (*start > kMaxRollingValue - advanced) return false;
  // With start 1000, increment 5 and 3 reserved, the current value must be 1015. When no value
  // remains there is nothing to compare, and the earlier checks decide.
  return !current || *current == *start + advanced;
}

// The seven (or eight) tokens of the full form after the three counts.
std::optional<OfflineRollingStatus> full_form(OfflineRollingStatus status, const std::vector<std::string_view>& tokens) {
  // Tokens are taken by fixed position, so the caller must pass at least ten.
  const auto memory = value_of(tokens[3], "memory=");
  const auto address = keyed_number(tokens[4], "address=0x", 16, kU32);
  const auto bytes = keyed_number(tokens[5], "bytes=", 10, kU16);
  const auto storage = keyed_number(tokens[6], "storagebytes=", 10, kU16);
  const auto unit = value_of(tokens[7], "unit=");
  const auto current_text = value_of(tokens[8], "current=");
  const auto increment = keyed_number(tokens[9], "increment=", 10, kU8);
  if (!memory || !address || !bytes || !storage || !unit || !current_text || !increment) return std::nullopt;
  if (*memory != "eeprom" && *memory != "userid" && *memory != "flash") return std::nullopt;
  if (*unit != "byte" && *unit != "word") return std::nullopt;
  std::optional<RollingValue> current;
  if (*current_text != "none") {
    current = keyed_number(*current_text, "0x", 16, kMaxRollingValue);
    if (!current) return std::nullopt;
  }
  if (!valid_memory_unit(*memory, *unit) || *bytes < 1 || *bytes > 256) return std::nullopt;
  // A word location takes two stored bytes: bytes=4 with unit=word needs storagebytes=8, while
  // unit=byte needs 4.
  if (*storage != (*unit == "word" ? *bytes * 2 : *bytes)) return std::nullopt;
  if (*increment < 1 || *increment > 255) return std::nullopt;
  // A current value must be present exactly when some remain: remaining=0 with a value is refused,
  // and so is remaining=5 with "none".
  if (current.has_value() == (status.remaining_count == 0)) return std::nullopt;

  status.memory = std::string(*memory);
  status.start_address = static_cast<std::uint32_t>(*address);
  status.byte_count = static_cast<std::uint16_t>(*bytes);
  status.storage_byte_count = static_cast<std::uint16_t>(*storage);
  status.address_unit = std::string(*unit);
  // The report gives hexadecimal and the status keeps decimal text, so current=0x1F becomes "31".
  if (current) status.current_value = rolling_value_decimal(*current);
  status.increment = rolling_value_decimal(*increment);
  // Without a metadata token the placement is still returned, but configuration_available stays
  // false.
  if (tokens.size() == 10) return status;

  const auto meta_hex = value_of(tokens[10], "metadata=");
  if (!meta_hex) return std::nullopt;
  const auto meta_bytes = hex_decode(*meta_hex);
  if (!meta_bytes) return std::nullopt;
  auto meta = decode_offline_rolling_metadata(*meta_bytes);
  // The status fields above must be set by now, as the comparison reads them. A record that fails
  // to decode or disagrees voids the whole report.
  if (!meta || !metadata_agrees(*meta, status, current)) return std::nullopt;
  status.configuration = std::move(*meta);
  status.metadata_crc = offline_meta_crc_field(*meta_bytes);
  status.configuration_available = true;
  return status;
}

std::optional<OfflineRollingStatus> parse_report_rest(std::string_view rest) {
  const auto tokens = text::split_white_space(rest);
  if (tokens.size() < 3) return std::nullopt;
  const auto reserved = keyed_number(tokens[0], "reserved=", 10, kU32);
  const auto success = keyed_number(tokens[1], "success=", 10, kU32);
  const auto remaining = keyed_number(tokens[2], "remaining=", 10, kU32);
  // A success count above the reserved count cannot be a valid state.
  if (!reserved || !success || !remaining || *success > *reserved) return std::nullopt;
  OfflineRollingStatus status;
  status.reserved_count = static_cast<std::uint32_t>(*reserved);
  status.success_count = static_cast<std::uint32_t>(*success);
  status.remaining_count = static_cast<std::uint32_t>(*remaining);
  // The token count alone selects the form; any other count is refused, so an extra word on the
  // line rejects it.
  switch (tokens.size()) {
    case 3:
      return status;
    case 4:
      // Here the absence of a configuration is itself known: it counts as available with CRC 0 and
      // no configuration, unlike the three-count form. All counts must then be zero.
      if (tokens[3] != "metadata=none" || *reserved != 0 || *success != 0 || *remaining != 0) return std::nullopt;
      status.metadata_crc = 0;
      status.configuration_available = true;
      return status;
    case 10:
    case 11:
      return full_form(std::move(status), tokens);
    default:
      return std::nullopt;
  }
}

}  // namespace

const Record<OfflineRollingStatus>& json_record(strict_json::Tag<OfflineRollingStatus>) {
  using R = OfflineRollingStatus;
  // Built once on the first call and shared afterwards, so the returned reference stays valid. The
  // Null setting follows currentValue and applies to that member only.
  static const auto record = Record<R>("OfflineRollingStatus")
                                 .absent_optionals(Absent::Omit)
                                 .required("reservedCount", &R::reserved_count)
                                 .required("successCount", &R::success_count)
                                 .required("remainingCount", &R::remaining_count)
                                 .optional("memory", &R::memory)
                                 .optional("startAddress", &R::start_address)
                                 .optional("byteCount", &R::byte_count)
                                 .optional("storageByteCount", &R::storage_byte_count)
                                 .optional("addressUnit", &R::address_unit)
                                 .optional("currentValue", &R::current_value)
                                 .when_absent(Absent::Null)
                                 .optional("increment", &R::increment)
                                 .optional("configuration", &R::configuration)
                                 .optional("metadataCrc", &R::metadata_crc)
                                 .required("configurationAvailable", &R::configuration_available);
  return record;
}

std::optional<OfflineRollingStatus> parse_offline_rolling_report(std::string_view output, std::uint32_t index) {
  // The colon and space end the index, so a search for 1 does not match the report of 12.
  const std::string key = "offline rolling " + std::to_string(index) + ": ";
  for (const auto line : offline_report_lines(output)) {
    const auto rest = text_after_marker(line, key);
    if (!rest) continue;
    // A marked line that fails its checks does not end the search; a later valid line can still
    // supply the status.
    if (auto status = parse_report_rest(*rest)) return status;
  }
  return std::nullopt;
}

std::optional<OfflineRollingStatus> place_offline_rolling_address(OfflineRollingStatus status,
                                                                  const CatalogIndexEntry& entry) {
  // The short forms carry no placement, so they pass through unchanged.
  if (!status.memory || !status.start_address || !status.byte_count) return status;
  auto region = select_rolling_code_region(entry, *status.memory);
  if (!region) return std::nullopt;
  const std::uint64_t offset = *status.start_address;
  // The range may end exactly at the region's end: with 256 locations, offset 250 fits 6 but not
  // 7.
  if (offset + *status.byte_count > region->location_count) return std::nullopt;
  const std::uint64_t address = region->start_address + offset;
  // The start is tested on its own too, so a wrapped sum cannot pass as a small address.
  if (region->start_address > kU32 || address > kU32) return std::nullopt;
  status.start_address = static_cast<std::uint32_t>(address);
  // Both copies move together, keeping the equality that parsing established.
  if (status.configuration) status.configuration->start_address = static_cast<std::uint32_t>(address);
  return status;
}

}  // namespace pelk
