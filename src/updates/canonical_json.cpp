/*
 * Writes a JSON tree as one deterministic text by appending to a single string while walking the
 * tree depth first. Equal trees give equal bytes, which the metadata digest depends on, so any
 * change to the output here changes digests and breaks existing signatures.
 */
#include "updates/canonical_json.hpp"

#include "common/number_text.hpp"

namespace pelk {
namespace {

void append_string(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and pass for
    // a control character below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_value(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: out += "null"; return;
    case T::boolean: out += value.get<bool>() ? "true" : "false"; return;
    // Unsigned values have their own branch because those above the int64 maximum would not
    // survive the signed one.
    case T::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case T::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    // An integer and a double of equal value stay distinct: 256 and 256.0 give different texts and
    // so different digests.
    case T::number_float: out += json_f64_text(value.get<double>()); return;
    case T::string: append_string(out, value.get_ref<const std::string&>()); return;
    case T::binary: out += "null"; return;
    case T::array: {
      out += '[';
      bool first = true;
      // The comma goes before each item but the first, so an empty array gives "[]" and two items
      // give "[1,2]".
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      // nlohmann::json keeps its members in std::less order of the key text: byte order.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, item);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string canonical_json_text(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace pelk
