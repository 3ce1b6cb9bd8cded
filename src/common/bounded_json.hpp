#pragma once
// Reading JSON messages from outside the process (request lines, page messages, files handed
// over by the environment) with a bound on their nesting. nlohmann's parser itself does not
// recurse, but copying, comparing and writing a tree do, so a tree nested thousands deep would
// overflow the stack long after it was read. Values nested deeper than the bound are left out
// of the tree and reported, so that the caller can still answer the message (its id stays).
//
// A key given twice in one object stays twice: the tree keeps every member in the order
// given, so that the record readers, which see every member, refuse a repeated field. Every
// member of a repeated key holds the key's last value, so that a lookup by key (find, [],
// contains) and a copy into a tree of unique keys take the last value as a plain parse would.
//
// Threads: pure functions, callable from any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/json_value.hpp"

namespace pelk {

/// Arrays and objects a message from outside may have open at one time, counted from its root.
inline constexpr std::size_t kMaxMessageNesting = 130;

/// The error text of a message nested too deep.
inline constexpr const char* kNestingTooDeep = "recursion limit exceeded";

struct BoundedJson {
  /// The message; in place of each value nested too deep, null.
  Json value;
  /// True when some value was nested deeper than the bound.
  bool too_deep = false;
};

/// Parses `text` as one JSON value; none when it is not JSON. Arrays and objects opened while
/// `max_nesting` are already open are not built (the whole value they start becomes null) and
/// `too_deep` is set.
std::optional<BoundedJson> parse_bounded_json(std::string_view text, std::size_t max_nesting = kMaxMessageNesting);

}  // namespace pelk
