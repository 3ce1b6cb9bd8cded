#pragma once
// JSON text writers for results and stored files. compact(): no blank anywhere
// ({"a":[1,2],"b":null}); pretty(): two blanks of indent a level, one member or element a
// line, ": " after a key, empty arrays and objects as [] and {}.
//
// Records with a fixed member order are built as nlohmann::ordered_json (members in insertion
// order) and written with compact() or pretty(); nlohmann::json (members sorted by key) is
// written the same way. Differences from nlohmann's own dump(): floats are written in their
// shortest form, always with a point or an exponent ("5.0", "4.98", "1e16", "1.5e-7"; NaN and
// infinities as null; number_text.hpp), and text that is not valid UTF-8 never throws (bad bytes become U+FFFD).
//
// 32-bit floats: put them in a tree with json_write::f32(value), which stores the double whose
// shortest text is the float's own, so 4.98f is written 4.98, not 4.980000019073486.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelk::json_write {

/// The double that a 32-bit float's shortest decimal text denotes (4.98f → 4.98). Written by
/// these writers (and by nlohmann's dump) as the float's shortest text.
double f32(float value);

/// A tree value for an optional 32-bit float: null when absent.
nlohmann::ordered_json optional_f32(const std::optional<float>& value);

/// Compact text: no blanks or line breaks, `{"a":1,"b":[true,null]}`.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

/// Pretty text: two-space indentation, one member or element per line, ": " after each key,
/// "[]" and "{}" for empty containers, no line break after the last bracket.
std::string pretty(const nlohmann::json& value);
std::string pretty(const nlohmann::ordered_json& value);

/// A JSON string literal for `text`: quotes, `"` `\` and control characters escaped
/// (\b \f \n \r \t, others \u00XX), everything else as is.
std::string quoted(std::string_view text);

}  // namespace pelk::json_write
