#pragma once
// The catalog document as a JSON value for the front end: object members in ascending byte
// order of their keys (a repeated key keeps its last value), every number in the kind it was
// written in, at most 127 nested arrays and objects, nothing but blanks after the root.

#include <string_view>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

/// Parses `document`. A fault gives the strict reader's description with its line and column
/// ("trailing characters at line 3 column 1", "recursion limit exceeded at line 1 column 128").
/// Pure; any thread.
Result<Json> parse_catalog_document(std::string_view document);

}  // namespace pelk
