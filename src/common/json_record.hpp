#pragma once
// Records described once: the same description reads a record from JSON (by the rules and
// with the messages below) and writes it back as a nlohmann::ordered_json tree.
//
// A record type describes its fields once, in declaration order, with a function found by
// argument-dependent lookup next to the type:
//
//   const strict_json::Record<CatalogMemoryRegion>& json_record(strict_json::Tag<CatalogMemoryRegion>) {
//     using R = CatalogMemoryRegion;
//     static const auto record = strict_json::Record<R>("CatalogMemoryRegion")
//         .required("id", &R::id)
//         .required("size", &R::size)
//         .optional("label", &R::label)                 // std::optional member
//         .with_default("startAddress", &R::start_address, 0)
//         .with_default("erasedValue", &R::erased_value, 255);
//     return record;
//   }
//
// and is then read with read<T>(value), read_json<T>(nlohmann value) or read_text<T>(text),
// and written with write(record) (an ordered_json tree; json_write::compact or pretty make
// the text). Declare json_record in the namespace of the record type (so that lookup finds
// it) and before the first read or write of the type in a translation unit, for instance in
// the record's header. src/common/README.md has a complete example.
//
// Reading rules:
// - A record is a JSON object. Keys match exactly; undeclared keys are skipped whatever their
//   value (or refused with refuse_unknown_keys()). A declared key given twice is "duplicate
//   field `k`" when its second occurrence is met (keep_last_duplicate() reads only the last).
// - Members are read in their order in the object; the first failure ends the reading. Then
//   required fields are looked for in declaration order: "missing field `k`". An absent
//   optional field is none, an absent field with a default takes its default.
// - null is none for an optional field and a type error everywhere else (a JSON-value field
//   takes it as a value).
// - A record also reads from a JSON array of its field values in declaration order; a short
//   array leaves the remaining optional and defaulted fields absent and fails at the first
//   remaining required one with "invalid length N, expected struct R with M elements"; a long
//   one fails with "invalid length N, expected fewer elements in array".
// - Any other value: "invalid type: <found>, expected struct R".
// - Field types: std::string ("a string"), bool ("a boolean"), integers of 8 to 64 bits ("u8",
//   "i64"; a fraction or exponent is an invalid type, a number out of range an invalid value),
//   float and double (any number), std::optional<X>, std::vector<X> ("a sequence"),
//   std::map<std::string, X> ("a map"; a repeated key keeps its last value), nlohmann::json /
//   nlohmann::ordered_json / Value (the value as found) and every described record.
// Values read from a text carry " at line L column C" in their messages; values converted from
// a nlohmann tree do not (that tree has one member per key, read in ascending key order).
//
// Writing rules:
// - A record is written as an object with its members in declaration order.
// - An absent optional member is written as null (unless said otherwise) or left out:
//   absent_optionals(Absent::Omit) sets it for the record's `optional` fields, and
//   when_absent(...) right after a field sets it for that field alone.
// - float is written with its shortest text (4.98f as 4.98, see json_write::f32); a NaN or
//   infinite float or double is written as null. Integers, bools and strings as they are;
//   vectors as arrays, string maps as objects (keys in the map's order), optionals as their
//   value or null, nlohmann values and Value as they are, described records recursively.
// - A written form that differs from the read form is said in the description, right after
//   the field it concerns (each applies to the last declared field or member):
//     .write_key("other")      written under another key than the one it is read from
//     .read_only()             read but never written
//     .write_if(predicate)     written only when predicate(record) holds
//     .when_absent(Absent::X)  this optional's absent value left out or written as null
//   and members that are written but not read are declared where they stand in the order:
//     .write_only("key", &R::member)            a member the reader does not take
//     .computed("key", [](const R& r) { ... })  a value computed from the record
//   A field whose JSON text is not the member's own form (Base64 bytes, a CRC as upper-case
//   hex) takes a Codec{reader, writer} in place of a reader; the codec is reusable.
// - A record whose members stand in its parent's object ({"value": "1", "chipId": "x"} for
//   an allocation's members beside the pending record's own) is declared with
//   .flatten(&R::member): written at that place, read from the whole object after the
//   parent's own fields; such a parent reads from an object only.
// - A type that is not a record of fields (a tagged variant whose `kind` names its form)
//   gives its own JSON form once, next to the type, by argument-dependent lookup:
//     const strict_json::Codec<RollingCodeEncoding>& json_codec(strict_json::Tag<RollingCodeEncoding>);
//   and is then read and written by it wherever it stands (a field, a list, a map, read<T>,
//   write). Its writer builds the variant's members from the variant's own records.
//
// The parts: this header (the interface), json_record_description.hpp (Record<T> and its
// reading and writing of a record's fields), json_record_values.hpp (how each value type is
// read and written); what is no template lives in json_record.cpp.

#include <cassert>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_value.hpp"
#include "common/json_write.hpp"
#include "common/result.hpp"
#include "common/strict_json.hpp"

namespace pelk::strict_json {

/// Names a record type for argument-dependent lookup of its json_record().
template <typename T>
struct Tag {};

template <typename T>
class Record;

/// A type described by `const Record<T>& json_record(Tag<T>)`.
template <typename T>
concept DescribedRecord = requires {
  { json_record(Tag<T>{}) } -> std::convertible_to<const Record<T>&>;
};

template <typename M>
struct Codec;

/// A type with its own JSON form, given by `const Codec<T>& json_codec(Tag<T>)` next to it (a
/// tagged variant, say): read and written by that codec wherever it stands.
template <typename T>
concept CodecType = requires {
  { json_codec(Tag<T>{}) } -> std::convertible_to<const Codec<T>&>;
};

/// Reads `value` as a T (a record, a list, a scalar; see the rules above).
template <typename T>
Result<T> read(const Value& value);

/// Reads a nlohmann value (nlohmann::json or nlohmann::ordered_json) as a T.
template <typename T, typename J>
Result<T> read_json(const J& json) {
  return read<T>(Value::from_json(json));
}

/// Parses `text` (one JSON value, nothing but blanks after it) and reads it as a T.
template <typename T>
Result<T> read_text(std::string_view text, const ParseOptions& options = {}) {
  auto value = parse(text, options);
  if (!value) return std::move(value).take_error();
  return read<T>(*value);
}

/// read_json<T> as a function object, for interfaces that take a reader:
/// `call.record_arg<ReadTargetRequest>("request", strict_json::reader<ReadTargetRequest>)`.
template <typename T>
struct JsonReader {
  template <typename J>
  Result<T> operator()(const J& json) const {
    return read_json<T>(json);
  }
};
template <typename T>
inline constexpr JsonReader<T> reader{};

/// The tree records are written to: members in insertion order.
using Written = nlohmann::ordered_json;

/// Writes `value` (a record, a list, a scalar; see the writing rules above).
template <typename T>
Written write(const T& value);

/// write(value) as another nlohmann tree type, e.g. nlohmann::json (members sorted by key).
template <typename J, typename T>
J write_as(const T& value) {
  if constexpr (std::is_same_v<J, Written>) {
    return strict_json::write(value);
  } else {
    return J(strict_json::write(value));
  }
}

/// write(value) as a function object, the counterpart of `reader<T>`.
template <typename T>
struct JsonWriter {
  Written operator()(const T& value) const { return strict_json::write(value); }
};
template <typename T>
inline constexpr JsonWriter<T> writer{};

/// What an absent optional member becomes in the written object.
enum class Absent : std::uint8_t {
  Null,  // the member is written with the value null
  Omit,  // the member is left out
};

/// A field's own JSON form: `read` takes the JSON value to the member's type M, `write` gives
/// the JSON value of an M. For optional fields M is the type inside the std::optional.
template <typename M>
struct Codec {
  std::function<Result<M>(const Value&)> read;
  std::function<Written(const M&)> write;
};

/// "unknown field `k`, expected one of `a`, `b`" and its variants for `declared` keys.
std::string unknown_field_text(std::string_view key, const std::vector<std::string>& declared);

}  // namespace pelk::strict_json

// The templates behind the interface above.
#include "common/json_record_description.hpp"
#include "common/json_record_values.hpp"
