#pragma once
// Rolling-code values: the decimal texts of a profile to numbers, a value to the bytes and the
// text its encoding makes of it, and bytes to the hexadecimal text the records show.
//
// Values are unsigned 128-bit; every computation on them is done in that width. Messages name
// the field by its label ("起始值必须是非负十进制整数").
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "rolling/rolling_code_records.hpp"

namespace pelk {

/// An unsigned 128-bit rolling-code value (0 to 2^128 − 1).
__extension__ using RollingValue = unsigned __int128;

/// The largest value: 2^128 − 1.
inline constexpr RollingValue kMaxRollingValue = ~RollingValue{0};

/// Field labels of the decimal texts, as messages name them.
inline constexpr const char* kStartValueLabel = "起始值";
inline constexpr const char* kIncrementLabel = "递增量";
inline constexpr const char* kTotalCountLabel = "计划数量";
inline constexpr const char* kUsedCountLabel = "已使用数量";
inline constexpr const char* kOfflineStartValueLabel = "离线起始值";
inline constexpr const char* kOfflineLastValueLabel = "离线结束值";
inline constexpr const char* kOfflineIncrementLabel = "离线递增量";
inline constexpr const char* kOfflineTotalCountLabel = "离线计划数量";

/// A decimal text: not empty, ASCII digits only, no leading 0 unless it is "0". Otherwise
/// "{label}必须是非负十进制整数"; above 2^128 − 1 "{label}超出支持范围". The grammar is judged
/// first, so a bad character is reported as such however long the text is.
Result<RollingValue> parse_decimal_field(std::string_view text, std::string_view label);

/// parse_decimal_field, then above 2^64 − 1 "{label}超出支持范围".
Result<std::uint64_t> parse_decimal_field_message(std::string_view text, std::string_view label);

/// The value in decimal, without leading zeros ("0" for zero).
std::string rolling_value_decimal(RollingValue value);

/// A value as its encoding renders it.
struct RenderedRollingCodeValue {
  Bytes payload;             ///< 1 to 16 bytes (binary) or 1 to 256 bytes (text)
  std::string display_text;  ///< what the user sees
};

/// Binary: the low `widthBytes` bytes in the byte order, displayed as "0x" and 2 × width
/// upper-case digits. Text: prefix, the value in the radix zero-padded to `digits`, suffix,
/// which are both payload and display text. The first failing check ends it:
/// "二进制滚码宽度必须为 1-16 字节", "二进制滚码字节序无效", "滚码值无法放入 {} 字节";
/// "文本滚码进制必须为 10 或 16", "文本计数宽度必须为 1-{} 位", "文本滚码前缀和后缀仅支持 ASCII 字符",
/// "滚码值超过文本计数位数", "滚码有效载荷不能超过 256 字节".
Result<RenderedRollingCodeValue> render_rolling_code_value(const RollingCodeEncoding& encoding, RollingValue value);

/// Each byte as two upper-case hexadecimal digits, joined by one space ("0A B0"); no bytes
/// give the empty text.
std::string hex_bytes_text(ByteView bytes);

}  // namespace pelk
