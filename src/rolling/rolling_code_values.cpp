/*
 * Turns decimal texts into 128-bit values, and values into payload bytes with the text shown for
 * them. Rendering checks the encoding's settings first, then whether the value fits, and builds
 * the payload last, so a failure carries a message and no partial result. Both encodings take
 * their digits from one helper and pad them separately.
 */
#include "rolling/rolling_code_values.hpp"

#include <algorithm>
#include <limits>

#include "common/hex.hpp"

namespace pelk {
namespace {

constexpr std::size_t kMaxTextPayload = 256;
constexpr unsigned kMaxBinaryWidth = 16;

std::string with_label(std::string_view label, std::string_view message) {
  return std::string(label) + std::string(message);
}

// Refusing a leading zero leaves each number one spelling: "0" and "70" pass, "07" does not.
bool is_decimal_text(std::string_view text) {
  if (text.empty()) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value's digits in radix 10 or 16, upper case, most significant first, "0" for zero.
std::string value_digits(RollingValue value, unsigned radix) {
  std::string digits;
  // The loop runs once even for zero, which gives "0". Digits come out lowest first, hence the
  // reversal: 26 in radix 16 gives "A1", then "1A".
  do {
    digits += "0123456789ABCDEF"[static_cast<unsigned>(value % radix)];
    value /= radix;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string padded(std::string digits, std::size_t width) {
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Result<RenderedRollingCodeValue> render_binary(const RollingCodeEncoding::Binary& binary, RollingValue value) {
  const unsigned width = binary.width_bytes;
  if (width < 1 || width > kMaxBinaryWidth) return fail("二进制滚码宽度必须为 1-16 字节");
  if (binary.byte_order != "little" && binary.byte_order != "big") return fail("二进制滚码字节序无效");
  // At 16 bytes the shift would be by 128, the full width of the type, which is undefined; every
  // value fits there anyway. For width 1, 256 >> 8 is 1, so 256 is refused.
  if (width < kMaxBinaryWidth && (value >> (8 * width)) != 0) {
    return fail("滚码值无法放入 " + std::to_string(width) + " 字节");
  }
  RenderedRollingCodeValue rendered;
  // Low byte first, so only big-endian needs a reversal: 0x1234 in 2 bytes gives 34 12, then 12
  // 34. The display text reads 0x1234 in both orders.
  for (unsigned i = 0; i < width; ++i) rendered.payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  if (binary.byte_order == "big") std::reverse(rendered.payload.begin(), rendered.payload.end());
  rendered.display_text = "0x" + padded(value_digits(value, 16), 2 * width);
  return rendered;
}

Result<RenderedRollingCodeValue> render_text(const RollingCodeEncoding::Text& text, RollingValue value) {
  if (text.radix != 10 && text.radix != 16) return fail("文本滚码进制必须为 10 或 16");
  // The digit counts of the largest value in each radix.
  const unsigned max_digits = text.radix == 10 ? 39 : 32;
  if (text.digits < 1 || text.digits > max_digits) {
    return fail("文本计数宽度必须为 1-" + std::to_string(max_digits) + " 位");
  }
  if (!is_ascii(text.prefix) || !is_ascii(text.suffix)) return fail("文本滚码前缀和后缀仅支持 ASCII 字符");
  const std::string counter = value_digits(value, text.radix);
  if (counter.size() > text.digits) return fail("滚码值超过文本计数位数");
  std::string whole = text.prefix + padded(counter, text.digits) + text.suffix;
  if (whole.size() > kMaxTextPayload) return fail("滚码有效载荷不能超过 256 字节");
  RenderedRollingCodeValue rendered;
  // Must copy before the move below takes the text away.
  rendered.payload.assign(whole.begin(), whole.end());
  rendered.display_text = std::move(whole);
  return rendered;
}

}  // namespace

Result<RollingValue> parse_decimal_field(std::string_view text, std::string_view label) {
  if (!is_decimal_text(text)) return fail(with_label(label, "必须是非负十进制整数"));
  RollingValue value = 0;
  for (char c : text) {
    const auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap without notice. The
    // division rounds down, so the test is exact: 2^128 − 1 ends in 5, and the same leading digits
    // followed by 6 are refused.
    if (value > (kMaxRollingValue - digit) / 10) return fail(with_label(label, "超出支持范围"));
    value = value * 10 + digit;
  }
  return value;
}

Result<std::uint64_t> parse_decimal_field_message(std::string_view text, std::string_view label) {
  auto value = parse_decimal_field(text, label);
  if (!value) return std::move(value).take_error();
  // Compared in 128 bits, as the cast alone would drop the high half and turn 2^64 into 0.
  if (*value > std::numeric_limits<std::uint64_t>::max()) return fail(with_label(label, "超出支持范围"));
  return static_cast<std::uint64_t>(*value);
}

std::string rolling_value_decimal(RollingValue value) { return value_digits(value, 10); }

Result<RenderedRollingCodeValue> render_rolling_code_value(const RollingCodeEncoding& encoding, RollingValue value) {
  if (const auto* binary = encoding.binary()) return render_binary(*binary, value);
  return render_text(*encoding.text(), value);
}

std::string hex_bytes_text(ByteView bytes) { return hex_upper(bytes, " "); }

}  // namespace pelk
