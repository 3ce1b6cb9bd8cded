#pragma once
// The C++ source of a catalog document's index: the definition of
// `pelk::embedded_catalog_index_entries()` returning the entries of
// `build_catalog_index_from_text(document)` as literals, in document order. Strings keep
// every byte, numbers are exact (floats as hexadecimal literals). Pure.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelk {

/// The source text, or the reader's error for a document that does not read.
Result<std::string> catalog_index_source(std::string_view document);

/// A C++ std::string literal ("..."s) holding exactly `text`: printable ASCII as it is, `"`
/// and `\` escaped, every other byte as a three-digit octal escape.
std::string cpp_string_literal(std::string_view text);

}  // namespace pelk
