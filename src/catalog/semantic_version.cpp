/*
 * Tests a version text by cutting optional parts off its end: build metadata first, then the
 * pre-release, until three dotted numbers remain. The order matters because build metadata may
 * itself hold hyphens, as in "1.0.0+a-b".
 */
#include "catalog/semantic_version.hpp"

#include <algorithm>

namespace pelk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// "0" passes, "01" and the empty text do not.
bool is_number(std::string_view s) { return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0'); }

/// Dot-separated identifiers; `numeric_rule` refuses numeric identifiers with leading zeros.
bool is_identifier_list(std::string_view s, bool numeric_rule) {
  while (true) {
    const auto dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (numeric_rule && all_digits(part) && !is_number(part)) return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot, as in "a.", the rest is empty and the next round refuses it.
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  std::string_view build;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!is_identifier_list(build, false)) return false;
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!is_identifier_list(text.substr(dash + 1), true)) return false;
    text = text.substr(0, dash);
  }
  for (int part = 0; part < 3; ++part) {
    const auto dot = text.find('.');
    if ((part < 2) == (dot == std::string_view::npos)) return false;
    if (!is_number(text.substr(0, dot))) return false;
    text = part < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return true;
}

}  // namespace pelk
