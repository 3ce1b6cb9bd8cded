#pragma once
// The identity of an offline task as the programmer stores and shows it: the 12-digit item id
// and the description in the character set of the programmer's display (GBK bytes limited to
// the rows its font holds), and the way back from stored description bytes to text.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pelk {

inline constexpr const char* kOfflineItemIdInvalid = "离线任务 itemId 必须是 12 位 ASCII 数字";
inline constexpr const char* kOfflineDescriptionTooLong = "离线任务描述不能超过 64 个 UTF-8 字节";
inline constexpr const char* kOfflineDescriptionUnsupported =
    "离线任务标题包含 LCD GB2312 字库不支持的字符，请使用常用中文、英文或数字";

/// The most description bytes the programmer stores (UTF-8 and GBK alike).
inline constexpr std::size_t kOfflineDescriptionMaxBytes = 64;

/// True for exactly 12 ASCII digits.
bool is_offline_item_id(std::string_view item_id);

/// Item id, then the UTF-8 length of the description, then its display encoding; the first
/// failure is returned.
Status validate_offline_task_identity(std::string_view item_id, std::string_view item_desc);

/// The description as GBK bytes (WHATWG "gb2312"): at most 64 bytes, printable ASCII or
/// two-byte codes of rows A1-A3, A9 and B0-F7. Every failure gives the display message.
Result<Bytes> encode_offline_description_gb2312(std::string_view item_desc);

/// Stored description bytes as text: a leading byte-order mark selects UTF-8 or UTF-16 for the
/// rest, anything else is GBK; malformed sequences become U+FFFD.
std::string decode_offline_item_description(ByteView bytes);

}  // namespace pelk
