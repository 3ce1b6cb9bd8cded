#include "updates/version_order.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelk {
namespace {

struct Version {
  std::uint64_t core[3] = {};
  std::vector<std::string_view> pre_release;
  std::vector<std::string_view> build;
};

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> numeric_part(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string_view>> identifiers(std::string_view text, bool numeric_without_zeros) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') {
      if (!is_identifier_char(text[i])) return std::nullopt;
      continue;
    }
    const std::string_view part = text.substr(start, i - start);
    if (part.empty()) return std::nullopt;
    if (numeric_without_zeros && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.push_back(part);
    start = i + 1;
  }
  return out;
}

std::optional<Version> parse(std::string_view text) {
  Version version;
  const std::size_t plus = text.find('+');
  std::string_view head = text.substr(0, plus);
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
  }
  const std::size_t dash = head.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(head.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    head = head.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = head.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = numeric_part(head.substr(0, dot));
    if (!number) return std::nullopt;
    version.core[i] = *number;
    head = i < 2 ? head.substr(dot + 1) : std::string_view{};
  }
  return version;
}

int compare_numbers_as_text(std::string_view a, std::string_view b) {
  // Leading zeros stripped, a longer digit run is the larger value.
  auto strip = [](std::string_view t) {
    while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
    return t;
  };
  const std::string_view x = strip(a);
  const std::string_view y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // same value: the longer text above
  return 0;
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) return compare_numbers_as_text(a, b);
  if (a_num != b_num) return a_num ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

int compare(const Version& a, const Version& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  }
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (const int c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_lists(a.build, b.build);
}

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse(candidate);
  const auto b = parse(current);
  return a && b && compare(*a, *b) > 0;
}

}  // namespace pelk
