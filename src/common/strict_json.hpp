#pragma once
// The strict JSON reader: JSON text to a value tree that keeps what typed reading needs and a
// plain nlohmann value would lose: every member in document order (a key given twice stays
// twice), the kind of every number (unsigned, signed, float; a written -0 is the float -0.0)
// and the place of every value in the text for error messages.
//
// Errors name the fault and its place: "trailing characters at line 1 column 5", "EOF while
// parsing a value at line 1 column 0", "expected `,` or `}` at line 3 column 7". A line counts from 1
// and a column is the number of bytes of that line up to and including the offending one.
//
// Threads: every function is safe to call from any thread; values are plain data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_object_filler.hpp"
#include "common/result.hpp"

namespace pelk::strict_json {

/// A place in a text: `line` from 1 and `column` the number of bytes of that line up to and
/// including the one meant (0 at the start of a line). Line 0 means that
/// the value was not read from a text (a value converted from a nlohmann tree).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  /// False for the place of a value that was not read from a text.
  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

/// `message`, followed by " at line L column C" when `where` is known.
std::string located(std::string message, Position where);

/// The kinds of JSON values. A number written without fraction and exponent is Unsigned when
/// it fits 64 bits unsigned, Signed when it is negative and fits 64 bits signed; every other
/// number (and a written -0) is Float.
enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

struct Member;

/// One parsed JSON value with its place in the text.
class Value {
 public:
  /// JSON null, with no place.
  Value() = default;
  /// A scalar (or, for an array or object given here, an empty one) with no place.
  explicit Value(nlohmann::json scalar);

  /// The value's kind (a non-negative integer of a converted tree counts as Unsigned).
  Kind kind() const;
  /// True for JSON null.
  bool is_null() const { return leaf_.is_null(); }
  /// True for a JSON array.
  bool is_array() const { return leaf_.is_array(); }
  /// True for a JSON object.
  bool is_object() const { return leaf_.is_object(); }

  /// The value as a nlohmann scalar, for reading with json_value::as_*: for an array or an
  /// object an empty one of the same kind (its elements are in items() and members()).
  const nlohmann::json& leaf() const { return leaf_; }

  /// Elements of an array, in order (empty for any other kind).
  const std::vector<Value>& items() const { return items_; }
  /// Members of an object in document order, repeated keys included (empty otherwise).
  const std::vector<Member>& members() const { return members_; }
  /// The first member named `key`, or null.
  const Value* find(std::string_view key) const;

  /// Where the value starts: the opening bracket of an array or object; for a scalar the
  /// same as end().
  Position begin() const { return begin_; }
  /// Just after the value: after its closing bracket, quote or last character.
  Position end() const { return end_; }
  /// Where a message about the value's kind points: after a scalar, at
  /// the opening bracket of an array or object.
  Position error_position() const { return is_array() || is_object() ? begin_ : end_; }

  /// The same value as a nlohmann tree: for nlohmann::json members sorted by key, for
  /// nlohmann::ordered_json in document order; a repeated key keeps its last value.
  template <typename J>
  J to_json() const;

  /// A tree from a nlohmann value (no places known). Object members are taken in ascending
  /// byte order of their keys, whatever the order in `json`.
  template <typename J>
  static Value from_json(const J& json);

 private:
  friend class TreeBuilder;

  nlohmann::json leaf_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  Position begin_;
  Position end_;
};

/// One member of an object.
struct Member {
  std::string key;
  /// Just after the key's closing quote and the blanks that follow it (where messages about
  /// the key itself point).
  Position key_position;
  Value value;
};

/// Limits of a parse.
struct ParseOptions {
  /// Arrays and objects open at one time; one more is refused with "recursion limit exceeded".
  std::size_t max_nesting = 127;
};

/// Parses one JSON value from `text`. Only blanks, tabs, LF and CR may follow it ("trailing
/// characters" otherwise); a byte-order mark is refused like any other stray character.
Result<Value> parse(std::string_view text, const ParseOptions& options = {});

/// Parses `text` as parse() does, straight into a nlohmann tree (nlohmann::json: members
/// sorted by key; nlohmann::ordered_json: document order). A repeated key keeps its last value;
/// number kinds are kept (a written -0 is the float -0.0).
template <typename J = nlohmann::json>
Result<J> parse_as(std::string_view text, const ParseOptions& options = {});

// ---- implementation of the templates ----

inline const Value* Value::find(std::string_view key) const {
  for (const Member& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

template <typename J>
J Value::to_json() const {
  if (is_array()) {
    J out = J::array();
    for (const Value& item : items_) out.push_back(item.to_json<J>());
    return out;
  }
  if (is_object()) {
    J out = J::object();
    JsonObjectFiller<J> filler(out);
    for (const Member& member : members_) filler.slot(member.key) = member.value.to_json<J>();
    return out;
  }
  return J(leaf_);
}

template <typename J>
Value Value::from_json(const J& json) {
  if (json.is_array()) {
    Value out{nlohmann::json::array()};
    for (const auto& item : json) out.items_.push_back(from_json(item));
    return out;
  }
  if (json.is_object()) {
    Value out{nlohmann::json::object()};
    for (const auto& [key, item] : json.items()) out.members_.push_back({key, {}, from_json(item)});
    std::stable_sort(out.members_.begin(), out.members_.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    return out;
  }
  return Value{nlohmann::json(json)};
}

extern template Result<nlohmann::json> parse_as<nlohmann::json>(std::string_view, const ParseOptions&);
extern template Result<nlohmann::ordered_json> parse_as<nlohmann::ordered_json>(std::string_view,
                                                                                const ParseOptions&);

}  // namespace pelk::strict_json
