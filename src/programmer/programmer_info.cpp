/*
 * Turns the text printed by the programmer tool into typed facts by searching for fixed labels.
 * The output is cut at line feeds, each trimmed line goes through a chain of label rules, and the
 * matching rule hands the rest of the line to a small value parser. The number parser also serves
 * searches for labels the caller supplies. Serial numbers are compared by the key behind their
 * brand prefix. Text that does not parse gives none, not an error.
 */
#include "programmer/programmer_info.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/text.hpp"
#include "programmer/tool_output.hpp"

namespace pelk {
namespace {

std::string_view trim(std::string_view text) { return text::trim_white_space(text); }

// Reads the whole text as a decimal floating-point number (an optional leading "+" allowed).
std::optional<float> parse_decimal(std::string_view text) {
  // from_chars takes no leading plus, so one is removed here. The second check is needed because
  // "+-5" would otherwise be read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: from_chars stops quietly at the first character it cannot use, so
  // "5.0x" gives 5 with no error and is refused only because the end was not reached.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The text after "<BRAND> <label>": "PELK" is tried first, "ZORVIK" only when that fails.
std::optional<std::string_view> find_brand_label(std::string_view line, std::string_view label) {
  for (const std::string_view brand : {std::string_view("PELK "), std::string_view("ZORVIK ")}) {
    const std::string needle = std::string(brand) + std::string(label);
    if (const auto at = line.find(needle); at != std::string_view::npos) {
      return line.substr(at + needle.size());
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> find_label(std::string_view line, std::string_view label) {
  const auto at = line.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  return line.substr(at + label.size());
}

std::optional<std::string> controller_firmware(std::string_view value) {
  const auto comma = value.rfind(',');
  const auto tail = trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
  if (tail.empty()) return std::nullopt;
  return std::string(tail);
}

std::optional<float> target_voltage(std::string_view value) {
  auto text = trim(value);
  while (!text.empty() && text.back() == 'V') text.remove_suffix(1);
  // The second trim drops the blank between number and unit: "5.0 V" becomes "5.0 " and then
  // "5.0".
  return parse_decimal(trim(text));
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

using text::ascii_upper;

// "0x1e9516 (probably m328pb)" -> signature "0x1E 95 16", part name "probably m328pb".
void apply_device_signature(std::string_view value, ProgrammerInfo& info) {
  value = trim(value);
  std::string_view signature_part = value;
  std::optional<std::string_view> name_part;
  if (const auto bracket = value.find('('); bracket != std::string_view::npos) {
    signature_part = value.substr(0, bracket);
    name_part = value.substr(bracket + 1);
  }
  signature_part = trim(signature_part);
  // The "0x" has to go first, because its 0 is a hexadecimal digit: left in, "0x1e9516" would
  // collect 01E951.
  if (signature_part.starts_with("0x") || signature_part.starts_with("0X")) signature_part.remove_prefix(2);
  std::string digits;
  // Characters that are not hexadecimal digits are skipped and collection stops at six, so "1E 95
  // 16" and "1e9516" give the same signature. With fewer than six the field keeps its earlier
  // value.
  for (const char c : signature_part) {
    if (digits.size() == 6) break;
    if (is_hex_digit(c)) digits.push_back(ascii_upper(c));
  }
  if (digits.size() == 6) {
    info.signature = "0x" + digits.substr(0, 2) + " " + digits.substr(2, 2) + " " + digits.substr(4, 2);
  }
  if (name_part) {
    auto name = *name_part;
    while (!name.empty() && name.back() == ')') name.remove_suffix(1);
    info.part_name = std::string(trim(name));
  }
}

// Applies the first rule whose label occurs in the (trimmed) line.
void apply_line(std::string_view line, ProgrammerInfo& info) {
  // The labels are matched with their exact inner blanks, anywhere in the line. A value parser
  // that answers none also writes none, replacing an earlier reading of that field.
  if (const auto v = find_label(line, "FW version controller :")) {
    info.firmware_version = std::string(trim(*v));
  } else if (const auto v = find_brand_label(line, "controller FW   :")) {
    info.firmware_version = controller_firmware(*v);
  } else if (const auto v = find_brand_label(line, "application image :")) {
    info.application_version = parse_firmware_version_text(*v);
  } else if (const auto v = find_brand_label(line, "USB serial      :")) {
    info.usb_serial = std::string(trim(*v));
  } else if (const auto v = find_brand_label(line, "programmer model :")) {
    info.programmer_model = std::string(trim(*v));
  } else if (const auto v = find_label(line, "AVR part              :")) {
    info.part_name = std::string(trim(*v));
  } else if (const auto v = find_label(line, "Vtarget               :")) {
    info.target_voltage = target_voltage(*v);
  } else if (const auto v = find_label(line, "Varef                :")) {
    info.varef = parse_labelled_number(*v);
  } else if (const auto v = find_label(line, "Varef               :")) {
    info.varef = parse_labelled_number(*v);
  } else if (const auto v = find_label(line, "Programmer model      :")) {
    info.programmer_model = std::string(trim(*v));
  } else if (const auto v = find_label(line, "Device signature =")) {
    apply_device_signature(*v, info);
  }
}

bool is_separator(char c) { return c == ',' || c == ':' || c == ';' || c == '='; }

}  // namespace

ProgrammerInfo parse_programmer_info(std::string_view output) {
  ProgrammerInfo info;
  while (!output.empty()) {
    const auto end = output.find('\n');
    auto line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    apply_line(trim(line), info);
  }
  return info;
}

// Example: for " = 5.0V, ok" the trim and the skip leave "5.0V, ok", the first word is "5.0V,",
// removing separators gives "5.0V" and removing the volt sign gives 5.0. Separators go before the
// volt sign, so "5.0,V" does not parse and gives none.
std::optional<float> parse_labelled_number(std::string_view text) {
  text = trim(text);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == ':' ||
                           text.front() == '=')) {
    text.remove_prefix(1);
  }
  // The first word ends at the next white space (the text is trimmed, so it starts with none).
  std::size_t word_end = 0;
  while (word_end < text.size()) {
    // White space is tested by code point, so a multi-byte blank ends the word too; bytes that are
    // not valid UTF-8 count as part of the word.
    const auto next = text::decode_utf8(text.substr(word_end));
    if (next.valid && text::is_white_space(next.code_point)) break;
    word_end += next.length;
  }
  auto word = text.substr(0, word_end);
  if (word.empty()) return std::nullopt;
  while (!word.empty() && is_separator(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_separator(word.back())) word.remove_suffix(1);
  while (!word.empty() && (word.back() == 'V' || word.back() == 'v')) word.remove_suffix(1);
  const auto value = parse_decimal(word);
  // from_chars also accepts "inf" and "nan", which are refused here.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> parse_firmware_version_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with("APP") || text.starts_with("app")) text.remove_prefix(3);
  text = trim(text);
  text = trim(text.substr(0, text.find('-')));
  std::vector<std::string> numbers;
  while (true) {
    const auto dot = text.find('.');
    auto piece = text.substr(0, dot);
    // from_chars reads no plus sign, so a single one is dropped when something follows it.
    if (piece.size() > 1 && piece.front() == '+' && piece[1] != '+') piece.remove_prefix(1);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // An empty piece, as in "1..2" or "1.2.", a letter or a number past 64 bits rejects the whole
    // text.
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    // Printing the number again drops leading zeros: "04" becomes "4" and "000" becomes "0".
    numbers.push_back(std::to_string(number));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (numbers.size() != 3) return std::nullopt;
  return numbers[0] + "." + numbers[1] + "." + numbers[2];
}

std::optional<std::string> parse_programmer_identity(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto prefix = text.substr(0, dash);
  if (!text::ascii_iequals(prefix, "pelk") && !text::ascii_iequals(prefix, "zorvik")) return std::nullopt;
  // The key keeps its letter case, so comparing two keys must ignore case, as
  // same_programmer_identity does.
  const auto key = text.substr(dash + 1);
  if (key.size() != 24) return std::nullopt;
  for (const char c : key) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return std::string(key);
}

bool same_programmer_identity(const std::optional<std::string>& left,
                              const std::optional<std::string>& right) {
  if (!left || !right || left->empty() || right->empty()) return false;
  if (*left == *right) return true;
  const auto left_key = parse_programmer_identity(*left);
  const auto right_key = parse_programmer_identity(*right);
  if (!left_key || !right_key) return false;
  return text::ascii_iequals(*left_key, *right_key);
}

std::optional<float> find_labelled_number(std::string_view output, std::span<const std::string_view> labels) {
  for (std::string_view line : split_tool_lines(output)) {
    const std::string lower = text::ascii_lowercase(line);
    for (std::string_view label : labels) {
      // The position found in the lowercase copy is used in the original line, which needs both to
      // have the same byte offsets. Only the first occurrence of a label on a line counts.
      const auto at = lower.find(label);
      if (at == std::string::npos) continue;
      // A label without a readable number after it does not end the search; the next label, then
      // the next line, is tried.
      if (auto value = parse_labelled_number(line.substr(at + label.size()))) return value;
    }
  }
  return std::nullopt;
}

}  // namespace pelk
