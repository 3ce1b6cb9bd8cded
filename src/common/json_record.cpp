/*
 * Holds the non-template parts of record reading and writing: an error text and a fatal stop.
 */
#include "common/json_record.hpp"

#include <cstdio>
#include <cstdlib>

namespace pelk::strict_json {

// Two keys end in "expected `a` or `b`", three in "expected one of `a`, `b`, `c`".
std::string unknown_field_text(std::string_view key, const std::vector<std::string>& declared) {
  std::string text = "unknown field `" + std::string(key) + "`, ";
  if (declared.empty()) return text + "there are no fields";
  text += "expected ";
  if (declared.size() == 1) return text + "`" + declared[0] + "`";
  if (declared.size() == 2) return text + "`" + declared[0] + "` or `" + declared[1] + "`";
  text += "one of ";
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + declared[i] + "`";
  }
  return text;
}

namespace detail {

// Reached when a record with such a member is written, not when it is described, so reading alone
// never stops here.
void no_writer(const std::string& key) {
  std::fprintf(stderr, "strict_json: member `%s` has no writer: give its field a Codec or mark it read_only()\n",
               key.c_str());
  std::abort();
}

}  // namespace detail

}  // namespace pelk::strict_json
