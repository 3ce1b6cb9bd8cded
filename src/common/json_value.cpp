/*
 * Builds the parts of type and range error messages that show the offending value: a number with a
 * visible fraction, and a string quoted with its control characters escaped.
 */
#include "common/json_value.hpp"

#include <cmath>
#include <cstdio>

#include "common/number_text.hpp"
#include "common/text.hpp"

namespace pelk::json_value {

std::string float_text(double value) {
  std::string text = display_f64(value);
  // A whole number such as 5 becomes 5.0, so it reads as a float; infinities and NaN get no
  // suffix.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const text::Utf8Char c = text::decode_utf8(text);
    const std::string_view bytes = text.substr(0, c.length);
    text.remove_prefix(c.length);
    switch (c.code_point) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (!c.valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
    } else if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point < 0xA0)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c.code_point));
      out += escaped;
    } else {
      out += bytes;
    }
  }
  return out + "\"";
}

}  // namespace pelk::json_value
