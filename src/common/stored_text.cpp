#include "common/stored_text.hpp"

#include <string>

namespace pelk {

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes (10xxxxxx) belong to the character before them.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

Status check_stored_texts(std::string_view record, std::initializer_list<StoredText> texts) {
  for (const StoredText& text : texts) {
    // Characters never outnumber bytes: a short text needs no counting.
    if (text.value.size() <= text.max_chars || utf8_char_count(text.value) <= text.max_chars) continue;
    return fail(std::string(record) + std::string(text.key) + " 过长，最多 " + std::to_string(text.max_chars) +
                " 个字符");
  }
  return ok_status();
}

}  // namespace pelk
