/*
 * Turns the text the tool prints about offline storage into records and describes those records
 * for JSON. The output is first cut into trimmed lines, which are searched for a marker; the text
 * behind it goes through small number and token readers that give none or an error on malformed
 * input. The two parsers differ in strictness: the summary stops at the first bad field with an
 * error, while the package list drops a bad line and goes on. Lines and fields are views into the
 * output, which must stay alive until a parser has returned.
 */
#include "offline/offline_reports.hpp"

#include <limits>

#include "catalog/catalog_lookup.hpp"
#include "common/hex.hpp"
#include "common/text.hpp"
#include "offline/offline_description.hpp"
#include "offline/report_digits.hpp"

namespace pelk {
namespace {

using strict_json::Absent;
using strict_json::Record;

// Held in 64 bits so that a parsed value is compared whole, before the cast that would cut off its
// upper half.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Digits of `radix` with nothing else; at most 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view digits, unsigned radix) {
  return report_digits(digits, radix, std::numeric_limits<std::uint64_t>::max());
}

// Decimal digits with one optional leading '+', at most 32 bits.
std::optional<std::uint32_t> parse_plus_decimal_u32(std::string_view text) {
  // One sign is removed, so "++5" still starts with '+' and is refused as a non-digit. No "0x" is
  // understood here: "0x10" gives none, while parse_offline_u32 reads it as 16.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto value = parse_digits(text, 10);
  if (!value || *value > kU32Max) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Takes the forms parse_offline_number takes but refuses what needs more than 32 bits: 4294967295
// passes, 4294967296 gives none instead of wrapping to 0.
std::optional<std::uint32_t> parse_offline_u32(std::string_view text) {
  const auto value = parse_offline_number(text);
  if (!value || *value > kU32Max) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

bool is_trimmed_punctuation(char c) { return c == '"' || c == ')' || c == ','; }

// The package of one "offline package " line, or none when the line breaks the grammar.
class PackageLine {
 public:
  // Keeps a view, so the line handed in must outlive the reader and the pieces it returns.
  explicit PackageLine(std::string_view rest) : rest_(rest) {}

  // The text up to the next `separator`, moving past it.
  std::optional<std::string_view> until(std::string_view separator) {
    // A search starts where the last successful one ended, so the caller must ask for separators
    // in their printed order. A separator that is not found leaves rest_ where it was.
    const std::size_t at = rest_.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view before = rest_.substr(0, at);
    rest_.remove_prefix(at + separator.size());
    return before;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The stored description of a package line's description text, or none to skip the line.
std::optional<std::string> package_description(std::string_view description_text) {
  const auto split = split_item_description(description_text);
  if (!split) {
    // Without the hexadecimal form the plain text is used, freed of its surrounding quotes; when
    // that form is present, the plain text before it is ignored.
    std::string_view plain = text::trim_white_space(description_text);
    while (!plain.empty() && plain.front() == '"') plain.remove_prefix(1);
    while (!plain.empty() && plain.back() == '"') plain.remove_suffix(1);
    return std::string(plain);
  }
  auto bytes = hex_decode(text::trim_white_space(split->second));
  // Undecodable or oversized bytes cost the whole package line, not just its description.
  if (!bytes || bytes->size() > kOfflineDescriptionMaxBytes) return std::nullopt;
  // The text ends at the first 0x00 or 0xFF and the rest is dropped before decoding: the bytes 41
  // 42 FF 43 leave 41 42. Without such a byte the full length is kept.
  std::size_t end = 0;
  while (end < bytes->size() && (*bytes)[end] != 0x00 && (*bytes)[end] != 0xFF) ++end;
  bytes->resize(end);
  return decode_offline_item_description(*bytes);
}

// Walks the line from left to right; a missing separator or an unreadable number ends it with
// none. A field is bounded by the separator of the next one: in "offline package 2: arch=1
// device=33 (ABC) packets=4", ": arch=" ends the index 2 and " device=" ends the arch 1.
std::optional<OfflinePackage> parse_package_line(std::string_view line) {
  // The marker is matched without regard to case, the separators below with regard to it. ASCII
  // lowercasing keeps the length, so a position found in the copy is valid in the original line,
  // from which the fields are cut with their case intact.
  const std::string lowered = text::ascii_lowercase(line);
  // The trailing space keeps the summary line "offline packages:" from matching.
  constexpr std::string_view kMarker = "offline package ";
  const std::size_t marker = lowered.find(kMarker);
  if (marker == std::string::npos) return std::nullopt;
  PackageLine reader(line.substr(marker + kMarker.size()));

  OfflinePackage package;
  const auto index_text = reader.until(": arch=");
  if (!index_text) return std::nullopt;
  const auto index = parse_plus_decimal_u32(text::trim_white_space(*index_text));
  const auto arch_text = reader.until(" device=");
  // The number just read and the next field's text are tested together, before either is
  // dereferenced; the checks below follow the same pattern.
  if (!index || !arch_text) return std::nullopt;
  const auto arch = parse_offline_u32(*arch_text);
  const auto device_text = reader.until(" packets=");
  if (!arch || !device_text) return std::nullopt;

  std::string_view number_text = *device_text;
  std::string printed_name;
  // The device field may carry a name after its number: "33 (ABC)" splits into the number 33 and
  // the name ABC. Without " (" the whole field is the number and the name stays empty.
  if (const std::size_t open = device_text->find(" ("); open != std::string_view::npos) {
    number_text = device_text->substr(0, open);
    std::string_view name = device_text->substr(open + 2);
    while (!name.empty() && name.back() == ')') name.remove_suffix(1);
    printed_name = std::string(name);
  }
  const auto device_index = parse_offline_u32(number_text);
  if (!device_index) return std::nullopt;

  const auto packets_text = reader.until(" size=");
  if (!packets_text) return std::nullopt;
  const auto packets = parse_offline_number(*packets_text);
  const auto size_text = reader.until(" flash=");
  if (!packets || !size_text) return std::nullopt;
  const auto size = parse_offline_number(*size_text);
  const auto flash_text = reader.until(" crc=");
  if (!size || !flash_text) return std::nullopt;
  const auto flash = parse_offline_number(*flash_text);
  const auto crc_text = reader.until(" itemid=");
  if (!flash || !crc_text) return std::nullopt;
  const auto item_id = reader.until(" itemdesc=");
  if (!item_id) return std::nullopt;
  // Taken last and up to the end of the line, since a description is free text. Spaces or '=' in
  // it cannot upset the other fields, which have already been cut off in front of it.
  auto description = package_description(reader.rest());
  if (!description) return std::nullopt;

  // The checksum stays text, so its leading zeros survive; "0x00ab12cd" becomes "00AB12CD".
  std::string_view crc = text::trim_white_space(*crc_text);
  if (crc.starts_with("0x") || crc.starts_with("0X")) crc.remove_prefix(2);

  package.index = *index;
  package.arch = *arch;
  package.device_index = *device_index;
  // The catalog's spelling replaces the printed name when the catalog knows the device; otherwise
  // the printed name is kept.
  const CatalogIndexEntry* entry = resolve_device_entry(printed_name);
  package.device_name = entry != nullptr ? entry->name : printed_name;
  package.chip_id = resolve_catalog_id(printed_name);
  package.packets = *packets;
  package.size = *size;
  package.flash_address = *flash;
  package.crc32 = text::ascii_uppercase(crc);
  package.item_id = std::string(text::trim_white_space(*item_id));
  package.item_desc = std::move(*description);
  // The active flag is still false here, since nothing read from a package line sets it; the
  // active index comes from the summary.
  return package;
}

// Lines are tried in output order and the first with the marker wins, so a repeated report line
// further down has no effect.
std::optional<std::string_view> first_rest(const std::vector<std::string_view>& lines, std::string_view key) {
  for (const auto line : lines) {
    if (const auto rest = text_after_marker(line, key)) return rest;
  }
  return std::nullopt;
}

// A missing storage line is a success with an empty value; a line with a bad field is an error.
// The order of the reads decides which field is named when several are bad.
Result<std::optional<OfflineStorageSpace>> parse_storage_line(const std::vector<std::string_view>& lines) {
  const auto rest = first_rest(lines, "offline storage:");
  if (!rest) return std::optional<OfflineStorageSpace>{};
  const auto tokens = offline_summary_tokens(*rest);
  auto total = offline_summary_field(tokens, "total");
  if (!total) return std::move(total).take_error();
  auto used = offline_summary_field(tokens, "used");
  if (!used) return std::move(used).take_error();
  auto free = offline_summary_field(tokens, "free");
  if (!free) return std::move(free).take_error();
  auto largest = offline_summary_field(tokens, "largest");
  if (!largest) return std::move(largest).take_error();
  // The comparison of total and used comes first because the unsigned subtraction after it would
  // wrap. With total 1000 and used 300, free must be exactly 700 and largest at most 700.
  if (*total < *used || *free != *total - *used || *largest > *free) return fail("离线存储容量数据无效");
  return std::optional<OfflineStorageSpace>{OfflineStorageSpace{*total, *used, *free, *largest}};
}

}  // namespace

const Record<OfflineStorageSpace>& json_record(strict_json::Tag<OfflineStorageSpace>) {
  using R = OfflineStorageSpace;
  // Built on the first call and shared by later ones, so the returned reference stays valid; the
  // other records here work the same way.
  static const auto record = Record<R>("OfflineStorageSpace")
                                 .required("totalBytes", &R::total_bytes)
                                 .required("usedBytes", &R::used_bytes)
                                 .required("freeBytes", &R::free_bytes)
                                 .required("largestFreeBytes", &R::largest_free_bytes);
  return record;
}

const Record<OfflinePackageSummary>& json_record(strict_json::Tag<OfflinePackageSummary>) {
  using R = OfflinePackageSummary;
  static const auto record = Record<R>("OfflinePackageSummary")
                                 .required("used", &R::used)
                                 .required("capacity", &R::capacity)
                                 .optional("activeIndex", &R::active_index)
                                 .optional("storage", &R::storage);
  return record;
}

// The absence rule at the end belongs to rollingStatus, which is left out of the JSON when empty,
// while an empty chipId is written as null.
const Record<OfflinePackage>& json_record(strict_json::Tag<OfflinePackage>) {
  using R = OfflinePackage;
  static const auto record = Record<R>("OfflinePackage")
                                 .required("index", &R::index)
                                 .required("arch", &R::arch)
                                 .required("deviceIndex", &R::device_index)
                                 .required("deviceName", &R::device_name)
                                 .required("packets", &R::packets)
                                 .required("size", &R::size)
                                 .required("flashAddress", &R::flash_address)
                                 .required("crc32", &R::crc32)
                                 .required("itemId", &R::item_id)
                                 .required("itemDesc", &R::item_desc)
                                 .required("active", &R::active)
                                 .optional("chipId", &R::chip_id)
                                 .optional("rollingStatus", &R::rolling_status)
                                 .when_absent(Absent::Omit);
  return record;
}

const Record<OfflinePackageList>& json_record(strict_json::Tag<OfflinePackageList>) {
  using R = OfflinePackageList;
  static const auto record =
      Record<R>("OfflinePackageList").required("status", &R::status).required("packages", &R::packages);
  return record;
}

std::optional<std::string_view> text_after_marker(std::string_view line, std::string_view key) {
  // The order of the brands decides, not their position in the line: the second is tried when the
  // first is not found. The match is case-sensitive and the returned text still has its leading
  // space.
  for (const std::string_view brand : {"Pelk ", "ZORVIK "}) {
    const std::string marker = std::string(brand) + std::string(key);
    const std::size_t at = line.find(marker);
    if (at != std::string_view::npos) return line.substr(at + marker.size());
  }
  return std::nullopt;
}

std::vector<std::string_view> offline_report_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(text::trim_white_space(line));
    // Must stand before the removal below: npos + 1 is 0, so nothing would be removed and the loop
    // would not end. An empty output, or the end of one closed by a line feed, gives an empty last
    // line.
    if (lf == std::string_view::npos) break;
    output.remove_prefix(lf + 1);
  }
  return lines;
}

std::optional<std::uint64_t> parse_offline_number(std::string_view text) {
  text = text::trim_white_space(text);
  while (!text.empty() && is_trimmed_punctuation(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trimmed_punctuation(text.back())) text.remove_suffix(1);
  unsigned radix = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    radix = 16;
  }
  // The sign is looked for after the prefix, so "0x+1F" is 31 while "+0x1F" is read as decimal and
  // refused at the 'x'.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text, radix);
}

std::map<std::string, std::string> offline_summary_tokens(std::string_view text) {
  std::map<std::string, std::string> tokens;
  for (const std::string_view token : text::split_white_space(text)) {
    // The first '=' splits the token, so a value may contain more of them; words without one, such
    // as a unit, are dropped.
    if (const std::size_t eq = token.find('='); eq != std::string_view::npos) {
      tokens[std::string(token.substr(0, eq))] = std::string(token.substr(eq + 1));
    }
  }
  return tokens;
}

// A missing key and an unreadable value give the same error text.
Result<std::uint32_t> offline_summary_field(const std::map<std::string, std::string>& tokens, std::string_view key) {
  const auto found = tokens.find(std::string(key));
  if (found != tokens.end()) {
    if (const auto value = parse_plus_decimal_u32(found->second)) return *value;
  }
  return fail("离线存储容量字段 " + std::string(key) + " 无效");
}

std::optional<std::pair<std::string_view, std::string_view>> split_item_description(std::string_view text) {
  constexpr std::string_view kKey = " itemdescgb2312=";
  // Searched from the end, so a plain description that happens to contain the key text does not
  // cut the line too early.
  const std::size_t at = text.rfind(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + kKey.size())};
}

Result<OfflinePackageSummary> parse_offline_storage_summary(std::string_view output) {
  const auto lines = offline_report_lines(output);
  // Read before the package counts, so a bad storage line is reported first even when the package
  // line is bad or missing too.
  auto storage = parse_storage_line(lines);
  if (!storage) return std::move(storage).take_error();

  const auto rest = first_rest(lines, "offline packages:");
  if (!rest) return fail("AVRDUDE 未返回离线包概况");
  // Traced for " 3/32, active=1": the counts before the comma give used 3 and capacity 32, the
  // part after it gives the active index 1.
  const std::string_view summary = text::trim_white_space(*rest);
  const std::size_t comma = summary.find(',');
  const std::string_view counts = text::trim_white_space(summary.substr(0, comma));
  const std::size_t slash = counts.find('/');
  if (slash == std::string_view::npos) return fail("离线包概况格式无效");
  const auto used = parse_offline_u32(counts.substr(0, slash));
  if (!used) return fail("离线包已用数量无效");
  const auto capacity = parse_offline_u32(counts.substr(slash + 1));
  if (!capacity) return fail("离线包容量无效");
  // Reported after the counts, so bad counts take precedence. It also guards the next step, where
  // npos + 1 would be 0 and the counts would be taken for the active field.
  if (comma == std::string_view::npos) return fail("离线包概况缺少 active 字段");

  std::string_view second = summary.substr(comma + 1);
  // Further comma-separated fields after this one are ignored.
  second = text::trim_white_space(second.substr(0, second.find(',')));
  std::string_view active;
  if (second.starts_with("active=")) {
    active = second.substr(7);
  } else if (second.starts_with("active =")) {
    active = second.substr(8);
  } else {
    return fail("离线包 active 字段格式无效");
  }
  active = text::trim_white_space(active);
  OfflinePackageSummary result{*used, *capacity, std::nullopt, std::move(*storage)};
  // "none" in any case leaves the index empty; other text must be a number.
  if (!text::ascii_iequals(active, "none")) {
    const auto index = parse_offline_u32(active);
    if (!index) return fail("离线包激活索引无效");
    result.active_index = *index;
  }
  return result;
}

std::vector<OfflinePackage> parse_offline_packages(std::string_view output) {
  std::vector<OfflinePackage> packages;
  for (const auto line : offline_report_lines(output)) {
    // Output also holds lines that are not packages, so a line without a result is expected and no
    // error.
    if (auto package = parse_package_line(line)) packages.push_back(std::move(*package));
  }
  return packages;
}

}  // namespace pelk
