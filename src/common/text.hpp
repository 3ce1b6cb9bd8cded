#pragma once
// Text helpers on UTF-8 byte strings: Unicode white space, ASCII-only letter case, UTF-8
// checks. Nothing here depends on the locale.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::text {

/// True for the code points of the Unicode White_Space property: tab, LF, vertical tab, form
/// feed, CR, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
/// and U+3000.
bool is_white_space(char32_t code_point);

/// `text` without the Unicode white space at both ends (a view into `text`).
std::string_view trim_white_space(std::string_view text);
/// `text` without the Unicode white space at its start.
std::string_view trim_start_white_space(std::string_view text);
/// `text` without the Unicode white space at its end.
std::string_view trim_end_white_space(std::string_view text);

/// The runs of `text` between Unicode white space (views into `text`), in order.
std::vector<std::string_view> split_white_space(std::string_view text);

/// True when `text` holds at least one Unicode white-space character.
bool contains_white_space(std::string_view text);
/// True when `text` is empty or holds only Unicode white space.
bool is_blank(std::string_view text);

/// `text` without CR and LF characters at both ends; other white space stays.
std::string_view trim_line_ends(std::string_view text);

/// One code point read from the front of UTF-8 text.
struct Utf8Char {
  char32_t code_point = 0;  ///< U+FFFD when `valid` is false
  std::size_t length = 0;   ///< bytes taken: the sequence, or 1 for an invalid byte
  bool valid = false;
};

/// Decodes the code point at the start of `text` (which must not be empty). Overlong forms,
/// surrogates, values above U+10FFFF and cut-off sequences are invalid; each then takes 1 byte.
Utf8Char decode_utf8(std::string_view text);

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// Appends the UTF-8 form of `code_point` to `out`; a surrogate or a value above U+10FFFF,
/// which have none, is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

/// The ASCII letter in lower case; any other byte unchanged.
char ascii_lower(char c);
/// The ASCII letter in upper case; any other byte unchanged.
char ascii_upper(char c);

/// `text` with ASCII letters in lower case; every other byte (all of non-ASCII) unchanged.
std::string ascii_lowercase(std::string_view text);
/// `text` with ASCII letters in upper case; every other byte (all of non-ASCII) unchanged.
std::string ascii_uppercase(std::string_view text);

/// Equal when compared with ASCII letters folded; non-ASCII bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b);
/// True when `needle` occurs in `haystack` with ASCII letters folded (an empty needle always).
bool ascii_icontains(std::string_view haystack, std::string_view needle);
/// True when `text` begins with `prefix`, ASCII letters folded.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
/// True when `text` ends with `suffix`, ASCII letters folded.
bool ascii_iends_with(std::string_view text, std::string_view suffix);

}  // namespace pelk::text
