#pragma once
// The typed reading of the catalog document into its records.
//
// Rules for every record: keys match exactly; undeclared keys are skipped whatever their
// value; a declared key given twice is "duplicate field `k`"; a required field that is absent
// is "missing field `k`" (tested at the end of the object, in declaration order); an optional
// field that is absent or null is none; a defaulted field that is absent takes its default
// and refuses null; a record may also be written as an array of its fields in declaration
// order. The first error ends the reading; there is no partial result. Pure; any thread.

#include <string_view>

#include "catalog/catalog_records.hpp"
#include "common/result.hpp"

namespace pelk {

/// Reads one JSON value from the start of `document` as a CatalogRoot; only blanks, tabs, LF
/// and CR may follow it. Errors carry " at line L column C".
Result<CatalogRoot> read_catalog_root(std::string_view document);

/// Reads an already parsed document. Members are taken in the value's order (ascending keys
/// for a document parsed by `parse_catalog_document`); errors carry no line and column.
Result<CatalogRoot> read_catalog_root_from_value(const Json& document);

}  // namespace pelk
