/*
 * Turns version text into comparable parts, ranks two versions and writes one back as text.
 * Parsing lets is_semantic_version judge the whole text first, then cuts it into three numbers and
 * two identifier lists. Ranking walks from major down to the build list and stops at the first
 * difference, and both lists go through the same identifier comparison.
 */
#include "updates/programmer_firmware_version.hpp"

#include <algorithm>
#include <charconv>

#include "catalog/semantic_version.hpp"

namespace pelk {
namespace {

std::vector<std::string> split_identifiers(std::string_view text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  while (true) {
    const auto dot = text.find('.');
    parts.emplace_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The whole text has to be consumed, and a value above 18446744073709551615 makes from_chars
// report an error, so an oversized version number yields none instead of wrapping.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Numeric identifiers by value and below alphanumeric ones, the rest in ASCII order.
std::strong_ordering compare_identifier(const std::string& left, const std::string& right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    // Build identifiers may carry leading zeros: compare the significant digits.
    const std::string_view l = std::string_view(left).substr(std::min(left.find_first_not_of('0'), left.size()));
    const std::string_view r = std::string_view(right).substr(std::min(right.find_first_not_of('0'), right.size()));
    // Without leading zeros the longer number is the larger: "10" beats "9" by length, while "12"
    // against "15" is settled digit by digit. Nothing is converted to an integer, so long
    // identifiers cannot overflow; "0" and "000" both shrink to nothing and compare equal.
    if (l.size() != r.size()) return l.size() <=> r.size();
    return l.compare(r) <=> 0;
  }
  if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (const auto order = compare_identifier(left[i], right[i]); order != 0) return order;
  }
  // When one list is a prefix of the other, length decides: "rc" ranks below "rc.1".
  return left.size() <=> right.size();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ".") + part;
  return text;
}

}  // namespace

std::optional<FirmwareVersion> parse_firmware_version(std::string_view text) {
  if (!is_semantic_version(text)) return std::nullopt;
  FirmwareVersion version;
  // The build part comes off first because it may itself hold a dash, as in "1.2.3+a-b". The first
  // dash of what remains starts the pre-release, so "1.0.0-rc-1" gives the single identifier
  // "rc-1".
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) version.build = split_identifiers(text.substr(plus + 1));
  text = text.substr(0, plus);
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) version.pre_release = split_identifiers(text.substr(dash + 1));
  const auto core = split_identifiers(text.substr(0, dash));
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_firmware_versions(const FirmwareVersion& left, const FirmwareVersion& right) {
  if (const auto order = left.major <=> right.major; order != 0) return order;
  if (const auto order = left.minor <=> right.minor; order != 0) return order;
  if (const auto order = left.patch <=> right.patch; order != 0) return order;
  // Needs its own case because the list comparison puts an empty list lowest, while 1.0.0 must
  // rank above 1.0.0-rc.1. The build lists keep that default, so 1.0.0 ranks below 1.0.0+1.
  if (left.pre_release.empty() != right.pre_release.empty()) {
    return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto order = compare_identifiers(left.pre_release, right.pre_release); order != 0) return order;
  return compare_identifiers(left.build, right.build);
}

std::string firmware_version_text(const FirmwareVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + joined(version.pre_release);
  if (!version.build.empty()) text += "+" + joined(version.build);
  return text;
}

}  // namespace pelk
