#pragma once
// Part of json_record.hpp, which includes it (include that header, not this one): Record<T>,
// the description of a record's fields, which reads a record from an object or its array
// form and writes it as an object, and the type traits it is built on.

#include <cassert>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelk::strict_json {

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

}  // namespace pelk::strict_json
