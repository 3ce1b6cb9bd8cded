#pragma once
// Typed reading of the catalog records from either of two JSON trees, with one description
// per record: a strict_json::Value read from a text (members in text order, repeated keys
// kept, places known) or a parsed Json value read in place (one value per key, no places).
//
// Kept beside common/json_record.hpp for speed alone: that reader converts a nlohmann value to
// a strict_json::Value first, and for the whole catalog the copy costs about as much as the
// rest of a get_device_catalog call (bench/catalog_bench.cpp would miss its goal). This reader
// follows the same rules and messages without the copy.
// Pure; any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "common/strict_json.hpp"

namespace pelk::record_reading {

using strict_json::Kind;
using strict_json::Position;

// ---- access to the two trees ----

inline Kind kind_of(const strict_json::Value& node) { return node.kind(); }
inline Kind kind_of(const Json& node) {
  switch (node.type()) {
    case Json::value_t::boolean: return Kind::Boolean;
    case Json::value_t::number_unsigned: return Kind::Unsigned;
    case Json::value_t::number_integer: return node.get<std::int64_t>() < 0 ? Kind::Signed : Kind::Unsigned;
    case Json::value_t::number_float: return Kind::Float;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

/// The scalar the json_value helpers read (an empty array or object for containers).
inline const nlohmann::json& scalar_of(const strict_json::Value& node) { return node.leaf(); }
inline const Json& scalar_of(const Json& node) { return node; }

/// Where a message about the node points; unknown for parsed values.
inline Position where(const strict_json::Value& node) { return node.error_position(); }
inline Position where(const Json&) { return {}; }
inline Position end_of(const strict_json::Value& node) { return node.end(); }
inline Position end_of(const Json&) { return {}; }

inline std::size_t item_count(const strict_json::Value& node) { return node.items().size(); }
inline std::size_t item_count(const Json& node) { return node.is_array() ? node.size() : 0; }
inline const strict_json::Value& item(const strict_json::Value& node, std::size_t i) { return node.items()[i]; }
inline const Json& item(const Json& node, std::size_t i) { return node[i]; }

/// Calls visit(key, value, key position) for each member, in the tree's order.
template <typename Visit>
Status for_each_member(const strict_json::Value& node, Visit&& visit) {
  for (const auto& member : node.members()) PELK_TRY_STATUS(visit(member.key, member.value, member.key_position));
  return ok_status();
}
template <typename Visit>
Status for_each_member(const Json& node, Visit&& visit) {
  for (auto it = node.begin(); it != node.end(); ++it) PELK_TRY_STATUS(visit(it.key(), *it, Position{}));
  return ok_status();
}

inline Json to_any(const strict_json::Value& node) { return node.to_json<Json>(); }
inline Json to_any(const Json& node) { return node; }

// ---- values ----

template <typename Node>
Error type_error(const Node& node, std::string_view expected) {
  return fail(strict_json::located(json_value::invalid_type(scalar_of(node), expected), where(node)));
}

template <typename Node>
Result<std::string> read_string(const Node& node) {
  if (kind_of(node) != Kind::String) return type_error(node, "a string");
  return scalar_of(node).template get<std::string>();
}

template <typename Node>
Result<bool> read_bool(const Node& node) {
  if (kind_of(node) != Kind::Boolean) return type_error(node, "a boolean");
  return scalar_of(node).template get<bool>();
}

/// An unsigned integer of type Int; `expected` names it in messages ("u8", "u32", "u64").
template <typename Int, typename Node>
Result<Int> read_unsigned(const Node& node, std::string_view expected) {
  auto value = json_value::as_integer<Int>(scalar_of(node), expected);
  if (!value) return fail(strict_json::located(value.error(), where(node)));
  return value;
}

/// Any number as a 32-bit float: an integer converted directly, others narrowed from double.
template <typename Node>
Result<float> read_f32(const Node& node) {
  const auto& scalar = scalar_of(node);
  switch (kind_of(node)) {
    case Kind::Unsigned: return static_cast<float>(scalar.template get<std::uint64_t>());
    case Kind::Signed: return static_cast<float>(scalar.template get<std::int64_t>());
    case Kind::Float: return static_cast<float>(scalar.template get<double>());
    default: return type_error(node, "f32");
  }
}

/// A list read element by element; the first bad element ends it.
template <typename T, typename Node, typename ReadElement>
Result<std::vector<T>> read_list(const Node& node, ReadElement&& read_element) {
  if (kind_of(node) != Kind::Array) return type_error(node, "a sequence");
  std::vector<T> out;
  out.reserve(item_count(node));
  for (std::size_t i = 0; i < item_count(node); ++i) {
    Result<T> element = read_element(item(node, i));
    if (!element) return std::move(element).take_error();
    out.push_back(std::move(element).value());
  }
  return out;
}

// ---- records ----

enum class Presence {
  Required,   ///< absent: "missing field"
  Defaulted,  ///< absent: the record's default stays; null goes to the field's reader (a type error)
  Optional,   ///< absent or null: none
};

template <typename Node, typename R>
struct Field {
  std::string_view key;
  Presence presence;
  std::function<Status(const Node&, R&)> read;
};

template <typename Node, typename R>
using Fields = std::vector<Field<Node, R>>;

/// A field whose value `read` (node -> Result<T>) stores into `target`; an optional field's
/// target is a std::optional member.
template <typename Node, typename R, typename T, typename Read>
Field<Node, R> field(std::string_view key, Presence presence, T R::*target, Read read) {
  return {key, presence, [target, read](const Node& node, R& record) -> Status {
            auto value = read(node);
            if (!value) return std::move(value).take_error();
            record.*target = std::move(value).value();
            return ok_status();
          }};
}

template <typename Node, typename R>
Result<R> read_object(const Node& node, const Fields<Node, R>& fields) {
  R out{};
  std::vector<bool> seen(fields.size(), false);
  PELK_TRY_STATUS(for_each_member(node, [&](const std::string& key, const Node& value, Position key_at) -> Status {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key) ++i;
    if (i == fields.size()) return ok_status();  // undeclared: skipped whatever it holds
    if (seen[i]) return fail(strict_json::located("duplicate field `" + key + "`", key_at));
    seen[i] = true;
    if (fields[i].presence == Presence::Optional && kind_of(value) == Kind::Null) return ok_status();
    return fields[i].read(value, out);
  }));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].presence == Presence::Required && !seen[i]) {
      return fail(strict_json::located("missing field `" + std::string(fields[i].key) + "`", end_of(node)));
    }
  }
  return out;
}

/// The array form: the fields' values in declaration order.
template <typename Node, typename R>
Result<R> read_array_form(const Node& node, std::string_view record, const Fields<Node, R>& fields) {
  const std::size_t count = item_count(node);
  const auto length_error = [&](const std::string& expected) {
    return fail(strict_json::located("invalid length " + std::to_string(count) + ", expected " + expected, end_of(node)));
  };
  R out{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= count) {
      if (fields[i].presence != Presence::Required) continue;
      const char* noun = fields.size() == 1 ? " element" : " elements";
      return length_error("struct " + std::string(record) + " with " + std::to_string(fields.size()) + noun);
    }
    const Node& element = item(node, i);
    if (fields[i].presence == Presence::Optional && kind_of(element) == Kind::Null) continue;
    PELK_TRY_STATUS(fields[i].read(element, out));
  }
  if (count > fields.size()) return length_error("fewer elements in array");
  return out;
}

/// Reads record `record` (its name, for messages) from an object or its array form.
template <typename Node, typename R>
Result<R> read_record(const Node& node, std::string_view record, const Fields<Node, R>& fields) {
  if (kind_of(node) == Kind::Object) return read_object(node, fields);
  if (kind_of(node) == Kind::Array) return read_array_form(node, record, fields);
  return type_error(node, "struct " + std::string(record));
}

}  // namespace pelk::record_reading
