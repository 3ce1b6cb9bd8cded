#pragma once
// The numbers of the programmer's offline reports: digits of one radix and nothing else (no
// sign, prefix or white space), at most a given value. Also for 128-bit rolling values, which
// std::from_chars does not read.

#include <optional>
#include <string_view>

namespace pelk {

/// `digits` in `radix` (10 or 16, either letter case), or nothing when it is empty, holds any
/// other character, or exceeds `max`.
template <typename Unsigned>
std::optional<Unsigned> report_digits(std::string_view digits, unsigned radix, Unsigned max) {
  if (digits.empty()) return std::nullopt;
  Unsigned value = 0;
  for (const char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (value > (max - digit) / radix) return std::nullopt;
    value = value * radix + digit;
  }
  return value;
}

}  // namespace pelk
