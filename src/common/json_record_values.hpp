/*
 * Two recursive templates turn a parsed value into a C++ object and an object back into a tree,
 * choosing one branch per type at compile time. The branches are tried from top to bottom, so a
 * type that fits several takes the first, and containers call the same template again for their
 * elements. read stops at the first error and hands it up, so no partly filled list or map reaches
 * the caller; write has no error path.
 */
#pragma once
// Part of json_record.hpp, which includes it (include that header, not this one): how a value
// of each type is read from a strict tree and written to an ordered one: scalars with their
// type and range messages, optionals, lists, string maps, nlohmann values, described records
// and types with their own codec.

#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>

namespace pelk::strict_json {

template <typename T>
Result<T> read(const Value& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (detail::IsNlohmann<T>::value) {
    return value.to_json<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::placed(json_value::as_string(value.leaf()), value);
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must stay ahead of the integer branch, because std::is_integral_v<bool> is true and a JSON
    // true would then be refused as a non-integer.
    return detail::placed(json_value::as_bool(value.leaf()), value);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
    // as_integer checks the range of T: 256 for std::uint8_t exceeds 255 and fails as an invalid
    // value, while 1.5 fails as an invalid type.
    return detail::placed(json_value::as_integer<T>(value.leaf(), detail::integer_name<T>()), value);
  } else if constexpr (std::is_same_v<T, float>) {
    return detail::placed(json_value::as_f32(value.leaf()), value);
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::placed(json_value::as_f64(value.leaf()), value);
  } else if constexpr (detail::IsOptional<T>::value) {
    // Null ends here as an empty optional, so the inner reader never sees it; nested optionals
    // therefore collapse to an empty outer one.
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
    // The condition depends on T, so the assertion fires only when a type reaches this branch, not
    // when the template is parsed.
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
    // JSON has no NaN or infinity. The null written instead is refused by read<float>, though
    // read<std::optional<float>> takes it back as empty.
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
    // Appends straight to the vector under the ordered object, skipping the search for an equal
    // key that its own emplace makes on each insertion. This relies on the source map having no
    // duplicate keys.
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
