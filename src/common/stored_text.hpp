#pragma once
// Bounds of the texts that records keep in the stores of the application data directory.
// The limits lie far beyond what anybody types, so that no user meets them; they stop a
// request from making a store so large that every later command that reads it is slow.
//
// Threads: pure functions, callable from any thread.

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "common/result.hpp"

namespace pelk {

/// Ids, names, chip references and other short texts of a stored record.
inline constexpr std::size_t kMaxStoredNameChars = 256;
/// Free texts (descriptions, prefixes) of a stored record.
inline constexpr std::size_t kMaxStoredFreeTextChars = 4096;

/// One text of a record with its key and its limit in characters.
struct StoredText {
  std::string_view key;
  std::string_view value;
  std::size_t max_chars = kMaxStoredNameChars;
};

/// The number of characters (code points) of UTF-8 text: every byte that does not continue a
/// character counts one.
std::size_t utf8_char_count(std::string_view text);

/// The first text longer than its limit is refused as "{record}{key} 过长，最多 {max} 个字符",
/// `record` being the record's label with a trailing blank ("滚码配置 ").
Status check_stored_texts(std::string_view record, std::initializer_list<StoredText> texts);

}  // namespace pelk
