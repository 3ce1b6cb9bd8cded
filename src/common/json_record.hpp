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
// Why this header is long: Record<T> is one class template whose reading and writing walk the
// same list of fields, and every part of it must be visible where a record is described; what
// is no template lives in json_record.cpp.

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

template <typename T>
constexpr bool writable() {
  if constexpr (std::is_same_v<T, Value> || IsNlohmann<T>::value || std::is_same_v<T, bool> ||
                std::is_floating_point_v<T> || std::is_convertible_v<const T&, std::string_view>) {
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return !std::is_same_v<T, char>;
  } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return writable<typename T::value_type>();
  } else if constexpr (IsStringMap<T>::value) {
    return writable<typename T::mapped_type>();
  } else {
    return DescribedRecord<T> || CodecType<T>;
  }
}
// True for the types write() takes.
template <typename T>
inline constexpr bool kWritable = writable<T>();

// Stops the program: the described member `key` has a type without a writer.
[[noreturn]] void no_writer(const std::string& key);

}  // namespace detail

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

  /// A field that must be present, read and written by `codec`.
  template <typename M>
  Record& required(std::string key, M T::*member, Codec<M> codec) {
    add(std::move(key), Presence::Required, member, codec.read, [](T&) {}, codec_writer(member, codec.write));
    return *this;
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
  /// An optional field whose value, when present, is read and written by `codec`.
  template <typename M>
  Record& optional(std::string key, std::optional<M> T::*member, Codec<M> codec) {
    optional(std::move(key), member, codec.read);
    outputs_.back().put = optional_codec_writer(member, codec.write);
    return *this;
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

  /// A field with a default, read and written by `codec`.
  template <typename M, typename D>
    requires std::convertible_to<D, M>
  Record& with_default(std::string key, M T::*member, D fallback, Codec<M> codec) {
    with_default(std::move(key), member, std::move(fallback), codec.read);
    outputs_.back().put = codec_writer(member, codec.write);
    return *this;
  }

  /// A member that is written (at this place in the order) but not read.
  template <typename M>
  Record& write_only(std::string key, M T::*member) {
    return add_output(std::move(key), member_writer(member), true);
  }
  /// A member written by `codec`'s writer but not read.
  template <typename M>
  Record& write_only(std::string key, M T::*member, Codec<M> codec) {
    return add_output(std::move(key), codec_writer(member, codec.write), true);
  }
  /// A value computed from the record by `compute` (any writable type; an empty
  /// std::optional is an absent optional), written at this place in the order and never read.
  template <typename F>
    requires std::invocable<const F&, const T&>
  Record& computed(std::string key, F compute) {
    auto put = [compute = std::move(compute)](const T& record, Absent absent, const std::string& name,
                                              Written& out) { put_value(out, name, compute(record), absent); };
    return add_output(std::move(key), std::move(put), true);
  }

  /// A described record whose members stand beside this record's own in the same object:
  /// written at this place in the order, member by member; read from the whole object once
  /// this record's own fields are read and found (it skips the keys it does not declare, as
  /// this record skips its keys). A record with a flattened member reads from an object only.
  template <typename M>
    requires DescribedRecord<M>
  Record& flatten(M T::*member) {
    flattened_.push_back([member](T& record, const Value& object) -> Status {
      auto inner = strict_json::read<M>(object);
      if (!inner) return std::move(inner).take_error();
      record.*member = std::move(*inner);
      return ok_status();
    });
    auto put = [member](const T& record, Absent, const std::string&, Written& out) {
      const Written members = strict_json::write(record.*member);
      for (const auto& item : members.items()) out[item.key()] = item.value();
    };
    add_output("", std::move(put), false);
    last_is_output_ = false;  // no write modifier applies to a flattened record
    return *this;
  }

  /// Absent `optional` fields (and computed or write-only optionals) of this record are
  /// written as `absent` unless a field says otherwise; Absent::Null when not set.
  Record& absent_optionals(Absent absent) {
    absent_ = absent;
    return *this;
  }
  /// The last declared field or member, when it is an absent optional, is written as `absent`.
  Record& when_absent(Absent absent) {
    if (Output* output = last_output()) output->absent = absent;
    return *this;
  }
  /// The last declared field is written under `key` instead of the key it is read from.
  Record& write_key(std::string key) {
    if (Output* output = last_output()) output->key = std::move(key);
    return *this;
  }
  /// The last declared field or member is written only when `condition(record)` holds.
  Record& write_if(std::function<bool(const T&)> condition) {
    if (Output* output = last_output()) output->condition = std::move(condition);
    return *this;
  }
  /// The last declared field is read but never written.
  Record& read_only() {
    if (last_output() != nullptr) outputs_.pop_back();
    last_is_output_ = false;
    return *this;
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
  /// For a record whose every member is always written: reading takes the declared keys in
  /// declaration order, each one required (an optional one may be null), and a value's message
  /// names its key first ("baudRate: invalid value: integer `-1`, expected u32"). Only the
  /// object form is read.
  Record& every_key_in_declared_order() {
    declared_order_ = true;
    return *this;
  }

  /// The record as an object: its written members in declaration order.
  Written write(const T& record) const {
    Written out = Written::object();
    for (const Output& output : outputs_) {
      if (output.condition && !output.condition(record)) continue;
      const Absent absent = output.absent ? *output.absent : output.follows_record ? absent_ : Absent::Null;
      output.put(record, absent, output.key, out);
    }
    return out;
  }

  /// "struct <name>", the expected text of this record's type errors.
  const std::string& expected() const { return expected_; }

  /// Reads a record from an object or from the array form.
  Result<T> read(const Value& value) const {
    if (declared_order_ && value.is_object()) return read_in_declared_order(value);
    if (declared_order_) {
      return fail(located(json_value::invalid_type(value.leaf(), expected_), value.error_position()));
    }
    if (value.is_object()) return read_object(value);
    if (value.is_array() && flattened_.empty()) return read_array(value);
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

  // Puts one member into the object under construction (or leaves it out).
  using Put = std::function<void(const T&, Absent, const std::string&, Written&)>;

  struct Output {
    std::string key;
    Put put;
    std::function<bool(const T&)> condition;  // empty: always written
    std::optional<Absent> absent;             // set by when_absent()
    bool follows_record;                      // takes absent_optionals() when not set
  };

  template <typename M, typename Reader>
  Record& add(std::string key, Presence presence, M T::*member, Reader reader,
              std::function<void(T&)> absent) {
    return add(std::move(key), presence, member, std::move(reader), std::move(absent), member_writer(member));
  }

  template <typename M, typename Reader>
  Record& add(std::string key, Presence presence, M T::*member, Reader reader,
              std::function<void(T&)> absent, Put put) {
    auto read_into = [member, reader = std::move(reader)](T& record, const Value& v) -> Status {
      auto result = reader(v);
      if (!result) return std::move(result).take_error();
      record.*member = std::move(*result);
      return ok_status();
    };
    fields_.push_back({key, presence, std::move(read_into), std::move(absent)});
    return add_output(std::move(key), std::move(put), presence == Presence::Optional);
  }

  Record& add_output(std::string key, Put put, bool follows_record) {
    outputs_.push_back({std::move(key), std::move(put), {}, std::nullopt, follows_record});
    last_is_output_ = true;
    return *this;
  }

  Output* last_output() {
    assert(last_is_output_ && "a write modifier follows a field or member that is written");
    return last_is_output_ && !outputs_.empty() ? &outputs_.back() : nullptr;
  }

  template <typename V>
  static void put_value(Written& out, const std::string& key, const V& value, Absent absent) {
    if constexpr (detail::IsOptional<V>::value) {
      if (!value && absent == Absent::Omit) return;
    }
    out[key] = strict_json::write(value);
  }

  // The member written by the writer of its type; a type without one (read by its own
  // reader) must take a Codec or be read_only(), and writing it stops the program.
  template <typename M>
  static Put member_writer(M T::*member) {
    if constexpr (detail::kWritable<M>) {
      return [member](const T& record, Absent absent, const std::string& key, Written& out) {
        put_value(out, key, record.*member, absent);
      };
    } else {
      return [](const T&, Absent, const std::string& key, Written&) { detail::no_writer(key); };
    }
  }

  template <typename M>
  static Put codec_writer(M T::*member, std::function<Written(const M&)> write) {
    return [member, write = std::move(write)](const T& record, Absent, const std::string& key, Written& out) {
      out[key] = write(record.*member);
    };
  }

  template <typename M>
  static Put optional_codec_writer(std::optional<M> T::*member, std::function<Written(const M&)> write) {
    return [member, write = std::move(write)](const T& record, Absent absent, const std::string& key,
                                              Written& out) {
      const std::optional<M>& value = record.*member;
      if (value) {
        out[key] = write(*value);
      } else if (absent == Absent::Null) {
        out[key] = nullptr;
      }
    };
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
    for (const auto& read_flattened : flattened_) PELK_TRY_STATUS(read_flattened(record, value));
    return record;
  }

  Result<T> read_in_declared_order(const Value& value) const {
    T record{};
    for (const Field& field : fields_) {
      const Value* given = value.find(field.key);
      if (given == nullptr) return fail(located("missing field `" + field.key + "`", value.end()));
      if (auto read = field.read(record, *given); !read) return fail(field.key + ": " + read.error());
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
  std::vector<Output> outputs_;
  std::vector<std::function<Status(T&, const Value&)>> flattened_;  // read from the whole object
  bool refuse_unknown_ = false;
  bool keep_last_ = false;
  bool declared_order_ = false;
  bool last_is_output_ = false;
  Absent absent_ = Absent::Null;
};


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
  } else if constexpr (CodecType<T>) {
    return json_codec(Tag<T>{}).read(value);
  } else {
    static_assert(detail::kUnsupported<T>,
                  "no reader for this type: declare `const Record<T>& json_record(Tag<T>)`");
  }
}

template <typename T>
Written write(const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value.template to_json<Written>();
  } else if constexpr (detail::IsNlohmann<T>::value) {
    return Written(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_same_v<T, float>) {
    if (!std::isfinite(value)) return nullptr;
    return json_write::f32(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
    return value;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!value) return nullptr;
    return strict_json::write(*value);
  } else if constexpr (detail::IsVector<T>::value) {
    Written out = Written::array();
    for (const auto& item : value) out.push_back(strict_json::write<typename T::value_type>(item));
    return out;
  } else if constexpr (detail::IsStringMap<T>::value) {
    Written out = Written::object();
    auto& members = out.template get_ref<Written::object_t&>();
    for (const auto& [key, item] : value) members.emplace_back(key, strict_json::write(item));
    return out;
  } else if constexpr (DescribedRecord<T>) {
    return json_record(Tag<T>{}).write(value);
  } else if constexpr (CodecType<T>) {
    return json_codec(Tag<T>{}).write(value);
  } else {
    static_assert(detail::kUnsupported<T>,
                  "no writer for this type: declare `const Record<T>& json_record(Tag<T>)` or give a Codec");
  }
}

}  // namespace pelk::strict_json
