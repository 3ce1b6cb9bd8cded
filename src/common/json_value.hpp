#pragma once
// Typed views of parsed JSON values, with the reader messages the commands answer with:
// "invalid type: null, expected a string", "invalid value: integer `256`, expected u8".
// Every function works on both nlohmann::json and nlohmann::ordered_json.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pelk {

/// The value type of command payloads and results: objects keep their member order.
using Json = nlohmann::ordered_json;

namespace json_value {

/// Shortest text of a float as type messages show it: plain notation, with ".0" on whole
/// numbers ("5.0", "1.5", "100000000000000000000.0").
std::string float_text(double value);

/// A string as type messages quote it: in double quotes, with `"`, `\`, tab, CR, LF and NUL
/// escaped by a backslash and other control characters as \u{..} (string "a\"b").
std::string debug_quoted(std::string_view text);

/// How a value is named in a type error: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"abc\"", "sequence", "map".
template <typename J>
std::string describe_unexpected(const J& value) {
  using T = typename J::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned: return "integer `" + std::to_string(value.template get<std::uint64_t>()) + "`";
    case T::number_integer: return "integer `" + std::to_string(value.template get<std::int64_t>()) + "`";
    case T::number_float: return "floating point `" + float_text(value.template get<double>()) + "`";
    case T::string: return "string " + debug_quoted(value.template get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
  }
  return "unknown value";
}

/// "invalid type: {found}, expected {expected}"
template <typename J>
std::string invalid_type(const J& found, std::string_view expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

/// "invalid value: {found}, expected {expected}"
template <typename J>
std::string invalid_value(const J& found, std::string_view expected) {
  return "invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

/// An integer of type Int, refusing fractions and values out of range.
template <typename Int, typename J>
Result<Int> as_integer(const J& value, std::string_view expected) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  if (value.is_number_unsigned()) {
    const auto n = value.template get<std::uint64_t>();
    if (n > max) return fail(invalid_value(value, expected));
    return static_cast<Int>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.template get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        (n > 0 && static_cast<std::uint64_t>(n) > max)) {
      return fail(invalid_value(value, expected));
    }
    return static_cast<Int>(n);
  }
  return fail(invalid_type(value, expected));
}

template <typename J>
Result<std::string> as_string(const J& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.template get<std::string>();
}

template <typename J>
Result<bool> as_bool(const J& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.template get<bool>();
}

template <typename J> Result<std::uint8_t> as_u8(const J& v) { return as_integer<std::uint8_t>(v, "u8"); }
template <typename J> Result<std::uint16_t> as_u16(const J& v) { return as_integer<std::uint16_t>(v, "u16"); }
template <typename J> Result<std::uint32_t> as_u32(const J& v) { return as_integer<std::uint32_t>(v, "u32"); }
template <typename J> Result<std::uint64_t> as_u64(const J& v) { return as_integer<std::uint64_t>(v, "u64"); }
template <typename J> Result<std::int32_t> as_i32(const J& v) { return as_integer<std::int32_t>(v, "i32"); }
template <typename J> Result<std::int64_t> as_i64(const J& v) { return as_integer<std::int64_t>(v, "i64"); }

/// Any JSON number, narrowed to a 32-bit float. Integers are converted directly (not through
/// a double, which could round twice).
template <typename J>
Result<float> as_f32(const J& value) {
  if (value.is_number_unsigned()) return static_cast<float>(value.template get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.template get<std::int64_t>());
  if (!value.is_number()) return fail(invalid_type(value, "f32"));
  return static_cast<float>(value.template get<double>());
}

template <typename J>
Result<double> as_f64(const J& value) {
  if (!value.is_number()) return fail(invalid_type(value, "f64"));
  return value.template get<double>();
}

/// A JSON array, its elements unchanged.
template <typename J>
Result<std::vector<J>> as_array(const J& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  return value.template get<std::vector<J>>();
}

}  // namespace json_value
}  // namespace pelk
