/*
 * Turns a JSON tree into text by walking it depth first and appending to one string. compact and
 * pretty share the walk and differ only in a flag for line breaks, indentation and the blank after
 * a colon; keys and string values both go through quoted. f32 prepares 32-bit floats before they
 * enter a tree, so the walk itself formats every float as a double.
 */
#include "common/json_write.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/number_text.hpp"
#include "common/text.hpp"

namespace pelk::json_write {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

template <typename J>
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // Moves the text out, so a Writer serves one document.
  std::string take() { return std::move(out_); }

  void write(const J& value, int depth) {
    using T = typename J::value_t;
    switch (value.type()) {
      case T::null: out_ += "null"; return;
      case T::boolean: out_ += value.template get<bool>() ? "true" : "false"; return;
      // Read as unsigned because values above 9223372036854775807 do not fit std::int64_t.
      case T::number_unsigned: out_ += std::to_string(value.template get<std::uint64_t>()); return;
      case T::number_integer: out_ += std::to_string(value.template get<std::int64_t>()); return;
      case T::number_float: out_ += json_f64_text(value.template get<double>()); return;
      case T::string: out_ += json_write::quoted(value.template get_ref<const std::string&>()); return;
      case T::array: write_array(value, depth); return;
      case T::object: write_object(value, depth); return;
      // Neither kind has a JSON text form, so null keeps the output parseable.
      case T::binary:
      case T::discarded: out_ += "null"; return;
    }
  }

 private:
  void write_array(const J& value, int depth) {
    if (value.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const J& item : value) {
      // Children sit one level below their bracket, while close returns to the bracket's own
      // depth: in pretty text, an element of a top-level array gets two blanks and its closing
      // bracket none.
      separate(first, depth + 1);
      write(item, depth + 1);
    }
    close(']', depth);
  }

  void write_object(const J& value, int depth) {
    if (value.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      separate(first, depth + 1);
      out_ += json_write::quoted(it.key());
      out_ += pretty_ ? ": " : ":";
      write(it.value(), depth + 1);
    }
    close('}', depth);
  }

  void separate(bool& first, int depth) {
    if (!first) out_ += ',';
    first = false;
    newline(depth);
  }

  void close(char bracket, int depth) {
    newline(depth);
    out_ += bracket;
  }

  void newline(int depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  bool pretty_;
  std::string out_;
};

template <typename J>
std::string write(const J& value, bool pretty) {
  Writer<J> writer(pretty);
  writer.write(value, 0);
  return writer.take();
}

}  // namespace

double f32(float value) {
  const std::string text = display_f32(value);
  // Widening 4.98f directly would give 4.980000019073486; parsing its shortest text, 4.98, gives
  // the double whose own shortest text is 4.98 again.
  return std::strtod(text.c_str(), nullptr);
}

nlohmann::ordered_json optional_f32(const std::optional<float>& value) {
  if (!value) return nullptr;
  return f32(*value);
}

std::string compact(const nlohmann::json& value) { return write(value, false); }
std::string compact(const nlohmann::ordered_json& value) { return write(value, false); }
std::string pretty(const nlohmann::json& value) { return write(value, true); }
std::string pretty(const nlohmann::ordered_json& value) { return write(value, true); }

namespace {

/// The length of the run at the start of `text` that is written as it is: printable ASCII
/// other than the quote and the backslash (all of a Base64 text, most of any other).
std::size_t plain_ascii_run(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size()) {
    const auto byte = static_cast<unsigned char>(text[length]);
    // Bytes from 0x80 stop the run, so multi-byte sequences reach the decoder whole; DEL (0x7F)
    // counts as plain.
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
    ++length;
  }
  return length;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const std::size_t plain = plain_ascii_run(text);
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    // The run may have consumed everything, as in abc, leaving no character to decode.
    if (text.empty()) break;
    const text::Utf8Char c = text::decode_utf8(text);
    const std::string_view bytes = text.substr(0, c.length);
    // c.length must be at least 1 here, or the loop would never end on a character that stops the
    // plain run.
    text.remove_prefix(c.length);
    if (!c.valid) {
      out += kReplacement;
      continue;
    }
    switch (c.code_point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c.code_point < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c.code_point));
          out += escaped;
        } else {
          out += bytes;
        }
    }
  }
  return out + "\"";
}

}  // namespace pelk::json_write
