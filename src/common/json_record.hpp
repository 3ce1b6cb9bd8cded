#pragma once
// Typed reading of JSON values into plain records, with serde's rules and messages.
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
// and is then read with read<T>(value), read_json<T>(nlohmann value) or read_text<T>(text).
// Declare json_record in the namespace of the record type (so that lookup finds it) and
// before the first read of the type in a translation unit, for instance in the record's header.
//
// Rules (those of serde's derived readers):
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

/// "unknown field `k`, expected one of `a`, `b`" and its variants for `declared` keys.
std::string unknown_field_text(std::string_view key, const std::vector<std::string>& declared);

/// The description of record type T: its name and its fields in declaration order.
/// Built once (usually as a function-local static) and then only read, from any thread.
template <typename T>
class Record {
 public:
  /// `name` is the record's name as messages show it: "struct <name>".
  explicit Record(std::string name) : expected_("struct " + std::move(name)) {}

  /// A field that must be present.
  template <typename M>
  Record& required(std::string key, M T::*member) {
    return required(std::move(key), member, [](const Value& v) { return strict_json::read<M>(v); });
  }
  /// A field that must be present, read by `reader` (Result<M>(const Value&)).
  template <typename M, typename Reader>
    requires std::invocable<Reader, const Value&>
  Record& required(std::string key, M T::*member, Reader reader) {
    return add(std::move(key), Presence::Required, member, std::move(reader), [](T&) {});
  }

  /// An optional field: absent or null gives none.
  template <typename M>
  Record& optional(std::string key, std::optional<M> T::*member) {
    return optional(std::move(key), member, [](const Value& v) { return strict_json::read<M>(v); });
  }
  /// An optional field whose value, when neither absent nor null, is read by `reader`.
  template <typename M, typename Reader>
    requires std::invocable<Reader, const Value&>
  Record& optional(std::string key, std::optional<M> T::*member, Reader reader) {
    auto read_optional = [reader = std::move(reader)](const Value& v) -> Result<std::optional<M>> {
      if (v.is_null()) return std::optional<M>{};
      auto inner = reader(v);
      if (!inner) return std::move(inner).take_error();
      return std::optional<M>(std::move(*inner));
    };
    return add(std::move(key), Presence::Optional, member, std::move(read_optional),
               [member](T& record) { (record.*member).reset(); });
  }

  /// A field that, when absent, keeps the value a default-constructed T gives it.
  template <typename M>
  Record& with_default(std::string key, M T::*member) {
    return add(std::move(key), Presence::Default, member,
               [](const Value& v) { return strict_json::read<M>(v); }, [](T&) {});
  }
  /// A field that, when absent, takes `fallback`. null is a type error.
  template <typename M, typename D>
    requires std::convertible_to<D, M>
  Record& with_default(std::string key, M T::*member, D fallback) {
    return with_default(std::move(key), member, std::move(fallback),
                        [](const Value& v) { return strict_json::read<M>(v); });
  }
  /// A field with a default whose value is read by `reader`.
  template <typename M, typename D, typename Reader>
    requires std::convertible_to<D, M> && std::invocable<Reader, const Value&>
  Record& with_default(std::string key, M T::*member, D fallback, Reader reader) {
    return add(std::move(key), Presence::Default, member, std::move(reader),
               [member, value = M(std::move(fallback))](T& record) { record.*member = value; });
  }

  /// Undeclared keys become "unknown field" errors instead of being skipped.
  Record& refuse_unknown_keys() {
    refuse_unknown_ = true;
    return *this;
  }
  /// A declared key given twice is read from its last occurrence instead of being refused.
  Record& keep_last_duplicate() {
    keep_last_ = true;
    return *this;
  }

  /// "struct <name>", the expected text of this record's type errors.
  const std::string& expected() const { return expected_; }

  /// Reads a record from an object or from the array form.
  Result<T> read(const Value& value) const {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return fail(located(json_value::invalid_type(value.leaf(), expected_), value.error_position()));
  }

 private:
  enum class Presence { Required, Optional, Default };

  struct Field {
    std::string key;
    Presence presence;
    std::function<Status(T&, const Value&)> read;  // reads a present value into the record
    std::function<void(T&)> absent;                // what an absent key leaves in the record
  };

  template <typename M, typename Reader>
  Record& add(std::string key, Presence presence, M T::*member, Reader reader,
              std::function<void(T&)> absent) {
    auto read_into = [member, reader = std::move(reader)](T& record, const Value& v) -> Status {
      auto result = reader(v);
      if (!result) return std::move(result).take_error();
      record.*member = std::move(*result);
      return ok_status();
    };
    fields_.push_back({std::move(key), presence, std::move(read_into), std::move(absent)});
    return *this;
  }

  const Field* find_field(std::string_view key) const {
    for (const Field& field : fields_) {
      if (field.key == key) return &field;
    }
    return nullptr;
  }

  // For each field, the index of the last member that gives it (members.size() when none).
  std::vector<std::size_t> last_members(const std::vector<Member>& members) const {
    std::vector<std::size_t> last(fields_.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (const Field* field = find_field(members[i].key)) last[static_cast<std::size_t>(field - fields_.data())] = i;
    }
    return last;
  }

  Status refuse_unknown(const Member& member) const {
    std::vector<std::string> keys;
    for (const Field& field : fields_) keys.push_back(field.key);
    return fail(located(unknown_field_text(member.key, keys), member.key_position));
  }

  Result<T> read_object(const Value& value) const {
    T record{};
    std::vector<bool> seen(fields_.size(), false);
    const std::vector<Member>& members = value.members();
    const std::vector<std::size_t> last = keep_last_ ? last_members(members) : std::vector<std::size_t>{};
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& member = members[i];
      const Field* field = find_field(member.key);
      if (field == nullptr) {
        if (refuse_unknown_) return refuse_unknown(member).take_error();
        continue;
      }
      const auto index = static_cast<std::size_t>(field - fields_.data());
      if (keep_last_ && last[index] != i) continue;
      if (seen[index]) {
        return fail(located("duplicate field `" + member.key + "`", member.key_position));
      }
      seen[index] = true;
      PELK_TRY_STATUS(field->read(record, member.value));
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (fields_[i].presence == Presence::Required) {
        return fail(located("missing field `" + fields_[i].key + "`", value.end()));
      }
      fields_[i].absent(record);
    }
    return record;
  }

  Result<T> read_array(const Value& value) const {
    T record{};
    const std::vector<Value>& items = value.items();
    const std::string length = "invalid length " + std::to_string(items.size()) + ", expected ";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < items.size()) {
        PELK_TRY_STATUS(fields_[i].read(record, items[i]));
      } else if (fields_[i].presence == Presence::Required) {
        const std::string count = std::to_string(fields_.size());
        const char* noun = fields_.size() == 1 ? " element" : " elements";
        return fail(located(length + expected_ + " with " + count + noun, value.end()));
      } else {
        fields_[i].absent(record);
      }
    }
    if (items.size() > fields_.size()) {
      return fail(located(length + "fewer elements in array", value.end()));
    }
    return record;
  }

  std::string expected_;
  std::vector<Field> fields_;
  bool refuse_unknown_ = false;
  bool keep_last_ = false;
};

namespace detail {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};
template <typename T> struct IsStringMap : std::false_type {};
template <typename T> struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <typename T> struct IsNlohmann : std::false_type {};
template <> struct IsNlohmann<nlohmann::json> : std::true_type {};
template <> struct IsNlohmann<nlohmann::ordered_json> : std::true_type {};
template <typename T> inline constexpr bool kUnsupported = false;

// "u8", "i32", ...: the expected text of an integer type.
template <typename Int>
std::string integer_name() {
  return (std::is_signed_v<Int> ? "i" : "u") + std::to_string(sizeof(Int) * 8);
}

// A scalar reader's message, placed where the value stands.
template <typename M>
Result<M> placed(Result<M> result, const Value& value) {
  if (result) return result;
  return fail(located(result.error(), value.error_position()));
}

}  // namespace detail

template <typename T>
Result<T> read(const Value& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (detail::IsNlohmann<T>::value) {
    return value.to_json<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::placed(json_value::as_string(value.leaf()), value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::placed(json_value::as_bool(value.leaf()), value);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
    return detail::placed(json_value::as_integer<T>(value.leaf(), detail::integer_name<T>()), value);
  } else if constexpr (std::is_same_v<T, float>) {
    return detail::placed(json_value::as_f32(value.leaf()), value);
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::placed(json_value::as_f64(value.leaf()), value);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = read<typename T::value_type>(value);
    if (!inner) return std::move(inner).take_error();
    return T(std::move(*inner));
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) {
      return fail(located(json_value::invalid_type(value.leaf(), "a sequence"), value.error_position()));
    }
    T list;
    list.reserve(value.items().size());
    for (const Value& item : value.items()) {
      auto element = read<typename T::value_type>(item);
      if (!element) return std::move(element).take_error();
      list.push_back(std::move(*element));
    }
    return list;
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (!value.is_object()) {
      return fail(located(json_value::invalid_type(value.leaf(), "a map"), value.error_position()));
    }
    T map;
    for (const Member& member : value.members()) {
      auto element = read<typename T::mapped_type>(member.value);
      if (!element) return std::move(element).take_error();
      map.insert_or_assign(member.key, std::move(*element));
    }
    return map;
  } else if constexpr (DescribedRecord<T>) {
    return json_record(Tag<T>{}).read(value);
  } else {
    static_assert(detail::kUnsupported<T>,
                  "no reader for this type: declare `const Record<T>& json_record(Tag<T>)`");
  }
}

}  // namespace pelk::strict_json
