/*
 * Finds out whether the connected chip is the one the user selected. AVR signatures are compared
 * from a memory snapshot already read. For a chip id, the number comes from the tool's output,
 * from a "chipid" snapshot, or from a direct exchange with the programmer in read_icsp_chip_id.
 * That exchange needs a family and index, taken from the tool's output or else from the
 * definitions file. check_chip_id_identity then turns the reading into a verdict. A wrong
 * signature is an error, while a wrong or absent chip id only adds a warning.
 */
#include "operations/identity_check.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/file_io.hpp"
#include "common/hex.hpp"
#include "common/text.hpp"
#include "operations/region_data.hpp"
#include "programmer/tool_output.hpp"

namespace pelk {
namespace {

constexpr const char* kIcspLabel = "ICSP ";

/// A chip id as messages and the verdict show it: "0x" and at least four upper-case digits.
std::string chip_id_text(std::uint32_t value) { return "0x" + hex_number(value, 4); }

/// An unsigned 32-bit number in `base`, with an optional leading "+"; the whole text must be
/// digits.
std::optional<std::uint32_t> parse_u32(std::string_view digits, int base) {
  // std::from_chars accepts no plus sign, so one is removed here; a second one makes the parse
  // fail.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // "12x" stops at the x and is refused, and so is 4294967296, which does not fit 32 bits.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

/// Words of `text` split at Unicode white space and at ( ) , : ; =.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Stepping by whole characters lets a white space of several bytes be recognised and skipped
    // in one go. "(read 0x3456, expected 0x3457)" yields read, 0x3456, expected, 0x3457.
    const auto c = text::decode_utf8(text.substr(at));
    const bool separator = text::is_white_space(c.code_point) ||
                           (c.code_point < 0x80 && std::string_view("(),:;=").find(static_cast<char>(c.code_point)) !=
                                                       std::string_view::npos);
    if (separator) {
      // Neighbouring separators leave nothing between them and so produce no empty words.
      if (at > start) words.push_back(text.substr(start, at - start));
      start = at + c.length;
    }
    at += c.length;
  }
  if (at > start) words.push_back(text.substr(start, at - start));
  return words;
}

// Removes the prefix as often as it is repeated: "0x0x1F" becomes "1F". The prefix must not be
// empty, since that would match for ever without shortening the word.
std::string_view strip_all_prefixes(std::string_view word, std::string_view prefix) {
  while (word.substr(0, prefix.size()) == prefix) word.remove_prefix(prefix.size());
  return word;
}

std::string_view skip_white_space(std::string_view text) { return text::trim_start_white_space(text); }

// Builds the fixed 80-byte block that selects the device. The index goes in low byte first, so
// 0x0123 is stored as 23 01; bytes not set here stay zero.
std::vector<std::uint8_t> selection_parameter(const PelkbDeviceSelection& selection) {
  std::vector<std::uint8_t> data(80, 0x00);
  data[0] = 0xB6;
  data[1] = selection.family;
  data[2] = static_cast<std::uint8_t>(selection.index);
  data[3] = static_cast<std::uint8_t>(selection.index >> 8);
  return data;
}

/// Load address and read the id, once programming mode is entered.
Result<std::uint32_t> read_in_icsp_mode(DirectLink& link, std::uint8_t& sequence, std::uint32_t address,
                                        Clock& clock) {
  // The address is sent high byte first, the reverse of the id's byte order: 0x00012345 goes out
  // as 00 01 23 45.
  const std::array<std::uint8_t, 4> address_bytes{static_cast<std::uint8_t>(address >> 24),
                                                  static_cast<std::uint8_t>(address >> 16),
                                                  static_cast<std::uint8_t>(address >> 8),
                                                  static_cast<std::uint8_t>(address)};
  // The read command carries no address, so the one to read from has to be loaded first.
  auto loaded = direct_command(link, sequence, 0x06, address_bytes, 0, kIcspLabel, clock);
  if (!loaded) return std::move(loaded).take_error();
  auto id = direct_command(link, sequence, 0x4B, {}, 2, kIcspLabel, clock);
  if (!id) return std::move(id).take_error();
  // The id arrives low byte first: 34 12 gives 0x1234.
  return static_cast<std::uint32_t>((*id)[0] | (*id)[1] << 8);
}

std::optional<std::uint32_t> chip_id_address(const CatalogIndexEntry& entry) {
  // Only addresses below 2^32 are usable, because the load command has room for four address
  // bytes.
  const auto info = region_info(entry, "chipid");
  if (!info || info->start_address >= (std::uint64_t{1} << 32)) return std::nullopt;
  return static_cast<std::uint32_t>(info->start_address);
}

Result<PelkbDeviceSelection> device_selection(std::string_view output, const CatalogIndexEntry& entry,
                                              const std::filesystem::path& tarnwick_conf) {
  // What the tool printed takes precedence; the definitions file is read only when the output
  // names no usable selection.
  if (auto printed = selection_from_output(output)) return *printed;
  auto definitions = read_text_file(tarnwick_conf);
  if (!definitions) return fail("无法读取 PelkB 配置文件 " + tarnwick_conf.string() + "：" + definitions.error());
  return selection_from_definitions(*definitions, entry.part_id);
}

}  // namespace

const strict_json::Record<IdentityCheck>& json_record(strict_json::Tag<IdentityCheck>) {
  using R = IdentityCheck;
  // The optional members separate "unknown" from "no": an unset `matches` means that no comparison
  // was made, false that one failed.
  static const auto record = strict_json::Record<R>("IdentityCheck")
                                 .required("kind", &R::kind)
                                 .optional("value", &R::value)
                                 .optional("matches", &R::matches)
                                 .required("candidateDeviceIds", &R::candidate_device_ids);
  return record;
}

Json identity_check_json(const IdentityCheck& identity) { return strict_json::write(identity); }

// Scans the output line by line for one of the four phrases and returns the hexadecimal number
// after the word "read" that follows it. A line without a usable number does not end the search.
std::optional<std::uint32_t> parse_icsp_device_id(std::string_view output) {
  static constexpr std::string_view kPhrases[] = {"icsp deviceid verified", "icsp deviceid mismatch",
                                                  "icsp device id verified", "icsp device id mismatch"};
  for (std::string_view line : split_tool_lines(output)) {
    // ASCII lower-casing keeps the length, so a position found in the copy also holds for the
    // original line.
    const std::string lower = text::ascii_lowercase(line);
    std::size_t rest_at = std::string::npos;
    for (std::string_view phrase : kPhrases) {
      const auto at = lower.find(phrase);
      if (at != std::string::npos) {
        rest_at = at + phrase.size();
        break;
      }
    }
    if (rest_at == std::string::npos) continue;
    const auto words = words_of(line.substr(rest_at));
    // The bound leaves room for the word after "read", which is the one parsed.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (!text::ascii_iequals(words[i], "read")) continue;
      const std::string_view digits = strip_all_prefixes(strip_all_prefixes(words[i + 1], "0x"), "0X");
      if (auto id = parse_u32(digits, 16)) return id;
    }
  }
  return std::nullopt;
}

// Looks only at the first occurrence of the key, in any ASCII letter case, and expects "=" after
// it. In "family = 0x01, index=300" the key "family" gives 1 and "index" gives 300.
std::optional<std::uint32_t> parse_key_number(std::string_view text, std::string_view key) {
  const auto at = text::ascii_lowercase(text).find(text::ascii_lowercase(key));
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = skip_white_space(text.substr(at + key.size()));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = skip_white_space(rest.substr(1));
  int base = 10;
  if (rest.substr(0, 2) == "0x" || rest.substr(0, 2) == "0X") {
    base = 16;
    rest.remove_prefix(2);
  }
  // Cuts the number off at the first character that is no digit of its base, because parse_u32
  // accepts nothing else. "300, ok" is parsed as 300; without a digit the result is none.
  std::size_t length = 0;
  while (length < rest.size() && (base == 16 ? std::isxdigit(static_cast<unsigned char>(rest[length]))
                                             : std::isdigit(static_cast<unsigned char>(rest[length])))) {
    ++length;
  }
  return parse_u32(rest.substr(0, length), base);
}

std::optional<PelkbDeviceSelection> selection_from_output(std::string_view output) {
  for (std::string_view line : split_tool_lines(output)) {
    if (!text::ascii_icontains(line, "programmer verified device identity")) continue;
    const auto family = parse_key_number(line, "family");
    const auto index = parse_key_number(line, "index");
    // Both ranges are checked before the casts, which would otherwise silently drop high bits. A
    // line that fails is passed over and the next one tried.
    if (family && *family < 256 && index && *index < 65536) {
      return PelkbDeviceSelection{static_cast<std::uint8_t>(*family), static_cast<std::uint16_t>(*index)};
    }
  }
  return std::nullopt;
}

// Walks the definitions once, remembering the index from the latest marker line, and answers when
// an id line names the wanted part. The marker must therefore stand between the "part" line and
// the id.
Result<PelkbDeviceSelection> selection_from_definitions(std::string_view definitions, std::string_view part_id) {
  const std::string missing = "PelkB 配置文件缺少 " + std::string(part_id) + " 的设备索引";
  constexpr std::string_view kMarker = "# [xml idx ";
  // The index of the part being read; -1 while none applies.
  std::int32_t index = -1;
  for (std::string_view raw : split_tool_lines(definitions)) {
    const std::string_view line = text::trim_white_space(raw);
    if (line == "part") {
      // Without this reset, a part that has no marker would inherit the index of the one before
      // it.
      index = -1;
    } else if (line.size() >= 12 && line.substr(0, kMarker.size()) == kMarker && line.back() == ']') {
      const auto number = parse_u32(line.substr(kMarker.size(), line.size() - kMarker.size() - 1), 10);
      index = number && *number <= 0xFFFF ? static_cast<std::int32_t>(*number) : -1;
    } else if (line.substr(0, 2) == "id" && line.find('=') != std::string_view::npos) {
      // Reduces a line such as id = "abc"; to abc: first the semicolons go, then white space, then
      // the quotes.
      std::string_view value = text::trim_white_space(line.substr(line.find('=') + 1));
      while (!value.empty() && value.back() == ';') value.remove_suffix(1);
      value = text::trim_white_space(value);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      if (!text::ascii_iequals(value, part_id)) continue;
      // The part was found but has no valid index, so the search ends here with the same error as
      // for an absent part.
      if (index < 0) return fail(missing);
      return PelkbDeviceSelection{1, static_cast<std::uint16_t>(index)};
    }
  }
  return fail(missing);
}

Result<std::uint32_t> exchange_icsp_chip_id(DirectLink& link, const PelkbDeviceSelection& selection,
                                            std::uint32_t address, Clock& clock) {
  // One counter for the whole exchange, passed by reference to each command.
  std::uint8_t sequence = 0;
  auto sign_on = direct_command(link, sequence, 0x01, {}, 9, kIcspLabel, clock);
  if (!sign_on) return std::move(sign_on).take_error();
  // The first byte must be 8, one less than the 9 passed with the command above.
  if ((*sign_on)[0] != 8) return fail("ICP SIGN_ON 应答长度无效");
  auto selected = direct_command(link, sequence, 0x02, selection_parameter(selection), 0, kIcspLabel, clock);
  if (!selected) return std::move(selected).take_error();
  const std::uint8_t zero[1] = {0x00};
  auto entered = direct_command(link, sequence, 0x40, zero, 0, kIcspLabel, clock);
  if (!entered) return std::move(entered).take_error();

  auto id = read_in_icsp_mode(link, sequence, address, clock);
  // Sent even when the read failed, so that the chip is not left in programming mode. From here
  // there are four outcomes: both succeeded, only the read, only the leaving, or neither, in which
  // case the two errors are joined.
  auto left = direct_command(link, sequence, 0x41, zero, 0, kIcspLabel, clock);
  if (id && left) return id;
  if (id) return std::move(left).take_error();
  if (left) return id;
  return fail(id.error() + "；退出 ICP 失败：" + left.error());
}

// Gets the chip id without ever failing outright: each problem becomes a note for the warning in
// check_chip_id_identity. An id already known is returned at once, without opening the link.
ChipIdReading read_icsp_chip_id(std::optional<std::uint32_t> known, std::string_view output,
                                const CatalogIndexEntry& entry, const ProgrammerDevice& programmer,
                                const std::filesystem::path& tarnwick_conf, const LinkOpener& open_link) {
  if (known) return ChipIdReading{known, std::nullopt};
  auto selection = device_selection(output, entry, tarnwick_conf);
  if (!selection) return ChipIdReading{std::nullopt, selection.error()};
  // Selection and address are settled before the link is opened, so a gap in the catalog or
  // definitions never touches the programmer.
  const auto address = chip_id_address(entry);
  if (!address) return ChipIdReading{std::nullopt, "器件目录缺少 Chip ID 地址"};

  auto link = open_link(programmer);
  if (!link) return ChipIdReading{std::nullopt, "目标 Chip ID 读取失败：" + link.error()};
  auto id = exchange_icsp_chip_id(**link, *selection, *address);
  if (!id) return ChipIdReading{std::nullopt, "目标 Chip ID 读取失败：" + id.error()};
  return ChipIdReading{*id, std::nullopt};
}

Result<IdentityCheck> check_signature_identity(const CatalogIndexEntry& entry,
                                               const std::map<std::string, MemoryRegionSnapshot>& regions) {
  IdentityCheck identity{entry.identity_kind, std::nullopt, std::nullopt, {}};
  Bytes bytes;
  if (auto it = regions.find("signature"); it != regions.end()) {
    auto decoded = base64_decode(it->second.data);
    // A snapshot that does not decode leaves `bytes` empty and is treated like an absent one: no
    // verdict, no value and no candidates.
    if (decoded) bytes = std::move(*decoded);
  }
  if (entry.signature && !bytes.empty()) {
    const auto& expected = *entry.signature;
    // The length is tested first, so that the comparison cannot run past the expected signature.
    if (bytes.size() != 3 || !std::equal(bytes.begin(), bytes.end(), expected.begin())) {
      return fail("目标签名不匹配：期望 " + hex_upper(expected, " "));
    }
    identity.matches = true;
  }
  // Without an expected signature the snapshot may be longer than three bytes; only the first
  // three are shown.
  if (bytes.size() >= 3) identity.value = "0x" + hex_upper(ByteView(bytes).first(3), " ");
  if (!bytes.empty()) identity.candidate_device_ids = catalog_ids_by_signature(bytes);
  return identity;
}

IdentityCheck check_chip_id_identity(const CatalogIndexEntry& entry, const ChipIdReading& reading,
                                     std::vector<std::string>& warnings) {
  IdentityCheck identity{entry.identity_kind, std::nullopt, std::nullopt, {}};
  const bool has_rule = entry.chip_id_value && entry.chip_id_mask;
  if (reading.chip_id) {
    const std::uint32_t id = *reading.chip_id;
    identity.value = chip_id_text(id);
    identity.candidate_device_ids = catalog_ids_by_chip_id(id);
    if (has_rule) {
      const std::uint32_t mask = *entry.chip_id_mask;
      // Only bits set in the mask count. With expected 0x1230 and mask 0xFFF0, an id of 0x1234
      // differs by 0x0004, which the mask clears, so it matches.
      identity.matches = ((id ^ *entry.chip_id_value) & mask) == 0;
      if (!*identity.matches) {
        // The expected value is shown after masking, so ignored bits do not look like part of the
        // demand.
        warnings.push_back("目标 Chip ID 不匹配：读取 0x" + hex_number(id, 4) + "，期望 0x" +
                           hex_number(*entry.chip_id_value & mask, 4) + "（掩码 0x" + hex_number(mask, 4) +
                           "）。确认后才可继续操作。");
      }
      return identity;
    }
  }
  warnings.push_back(reading.note ? *reading.note : "未读取到目标 Chip ID，无法确认器件身份");
  return identity;
}

std::optional<std::uint32_t> chip_id_from_regions(const std::map<std::string, MemoryRegionSnapshot>& regions) {
  auto it = regions.find("chipid");
  if (it == regions.end()) return std::nullopt;
  auto bytes = base64_decode(it->second.data);
  // Two bytes are needed for the id, low byte first; further ones are ignored.
  if (!bytes || bytes->size() < 2) return std::nullopt;
  return static_cast<std::uint32_t>((*bytes)[0] | (*bytes)[1] << 8);
}

}  // namespace pelk
