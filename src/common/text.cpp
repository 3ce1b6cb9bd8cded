/*
 * Helpers for UTF-8 and ASCII text. The white-space functions step through a text with
 * decode_utf8, which gives a malformed byte the length 1, so their loops move on over bad input
 * too. Trimming and splitting return views into the caller's text, which must outlive them. The
 * ascii_ functions work on bytes and fold only the 26 basic letters, so the bytes of other UTF-8
 * characters stay as they are.
 */
#include "common/text.hpp"

#include <algorithm>

namespace pelk::text {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Start of the last code point of non-empty `text`: the last lead byte within the final four
// bytes, or the last byte when there is none.
std::size_t last_char_start(std::string_view text) {
  // Needs a non-empty text: with size 0 the subtraction would wrap round.
  std::size_t start = text.size() - 1;
  const std::size_t lowest = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > lowest && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  return start;
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// These are the code points with Unicode's White_Space property; the zero-width space U+200B is
// not among them.
bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

// Reads text[0], so the text must not be empty. For the bytes E4 BD A0 the lead gives length 3 and
// the bits 0x4; BD makes that 0x13D and A0 makes it 0x4F60.
Utf8Char decode_utf8(std::string_view text) {
  // Length 1 lets a caller go on at the next byte after a fault.
  const Utf8Char invalid{0xFFFD, 1, false};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t lowest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, lowest = 0x10000;
  } else {
    return invalid;
  }
  if (text.size() < length) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) return invalid;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  // `lowest` refuses overlong forms: C0 80 would decode to 0, which is below the 0x80 that two
  // bytes must reach. The upper bound is needed because a four-byte lead has room for values above
  // U+10FFFF.
  if (code_point < lowest || code_point > 0x10FFFF) return invalid;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return invalid;
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (!c.valid) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

// Surrogates and values past U+10FFFF are written as U+FFFD, so what is appended is valid UTF-8.
// U+00E9 takes two bytes: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_start_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (!c.valid || !is_white_space(c.code_point)) break;
    text.remove_prefix(c.length);
  }
  return text;
}

std::string_view trim_end_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t start = last_char_start(text);
    const Utf8Char c = decode_utf8(text.substr(start));
    // The decoded character must reach the end of the text. For a space followed by a stray byte
    // 80 the start found is the space, whose length 1 falls short of 2, so trimming stops instead
    // of cutting off the stray byte.
    if (!c.valid || start + c.length != text.size() || !is_white_space(c.code_point)) break;
    text.remove_suffix(c.length);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  return trim_end_white_space(trim_start_white_space(text));
}

bool contains_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (c.valid && is_white_space(c.code_point)) return true;
    text.remove_prefix(c.length);
  }
  return false;
}

// True for an empty text as well.
bool is_blank(std::string_view text) { return trim_start_white_space(text).empty(); }

std::string_view trim_line_ends(std::string_view text) {
  while (!text.empty() && is_line_end(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_line_end(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_icontains(std::string_view haystack, std::string_view needle) {
  const auto found =
      std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                  [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
  // An empty needle is found at begin(), which equals end() when the haystack is empty too; the
  // second test makes that case true.
  return found != haystack.end() || needle.empty();
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap for a suffix longer than the
  // text.
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}


// Runs of white space give no empty tokens: " a  b" yields a and b. A malformed byte decodes to
// U+FFFD, which is not white space, so it stays within its token.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = decode_utf8(text.substr(i));
    if (is_white_space(c.code_point)) {
      i += c.length;
      continue;
    }
    std::size_t end = i;
    while (end < text.size()) {
      const auto d = decode_utf8(text.substr(end));
      if (is_white_space(d.code_point)) break;
      end += d.length;
    }
    tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

}  // namespace pelk::text
