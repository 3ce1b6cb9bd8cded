#include "common/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace pelk {
namespace {

// Room for the fixed text of any double (309 integer digits) with over a hundred decimals.
constexpr std::size_t kBufferSize = 400;

template <typename Float>
std::string non_finite_text(Float value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Shortest digits of a finite non-zero magnitude and its decimal exponent `kk`, such that
// the value is 0.<digits> × 10^kk.
struct Decimal {
  std::string digits;
  int kk = 0;
};

template <typename Float>
Decimal shortest_decimal(Float magnitude) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = text.find('e');
  Decimal decimal;
  for (char c : text.substr(0, e)) {
    if (c != '.') decimal.digits += c;
  }
  decimal.kk = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return decimal;
}

// Shortest digits laid out without exponent, padded with zeros as needed.
template <typename Float>
std::string plain_text(Float value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  std::string text = std::signbit(value) ? "-" : "";
  if (value == 0) return text + "0";
  const Decimal d = shortest_decimal(std::fabs(value));
  const int length = static_cast<int>(d.digits.size());
  if (d.kk <= 0) return text + "0." + std::string(static_cast<std::size_t>(-d.kk), '0') + d.digits;
  if (d.kk >= length) return text + d.digits + std::string(static_cast<std::size_t>(d.kk - length), '0');
  return text + d.digits.substr(0, static_cast<std::size_t>(d.kk)) + "." +
         d.digits.substr(static_cast<std::size_t>(d.kk));
}

// The JSON layout of a shortest decimal: plain for min_plain <= kk <= max_plain ("256.0",
// "0.00001"), otherwise one digit, the rest after a point when there are more, and the
// exponent ("1e16", "1.5e-7").
template <typename Float>
std::string json_text(Float value, int max_plain, int min_plain) {
  if (!std::isfinite(value)) return "null";
  std::string text = std::signbit(value) ? "-" : "";
  if (value == 0) return text + "0.0";
  const Decimal d = shortest_decimal(std::fabs(value));
  const int length = static_cast<int>(d.digits.size());
  const int k = d.kk - length;
  if (k >= 0 && d.kk <= max_plain) {
    return text + d.digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  }
  if (d.kk > 0 && d.kk <= max_plain) {
    return text + d.digits.substr(0, static_cast<std::size_t>(d.kk)) + "." +
           d.digits.substr(static_cast<std::size_t>(d.kk));
  }
  if (d.kk >= min_plain && d.kk <= 0) {
    return text + "0." + std::string(static_cast<std::size_t>(-d.kk), '0') + d.digits;
  }
  text += d.digits.substr(0, 1);
  if (length > 1) text += "." + d.digits.substr(1);
  return text + "e" + std::to_string(d.kk - 1);
}

}  // namespace

std::string display_f64(double value) { return plain_text(value); }

std::string display_f32(float value) { return plain_text(value); }

std::string json_f64_text(double value) { return json_text(value, 16, -4); }

std::string json_f32_text(float value) { return json_text(value, 13, -5); }

std::string fixed_text(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite_text(value);
  char buffer[kBufferSize + 64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  if (result.ec != std::errc{}) return plain_text(value);  // more decimals than the buffer holds
  return std::string(buffer, result.ptr);
}

}  // namespace pelk
