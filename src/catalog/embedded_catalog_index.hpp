#pragma once
// The index of the embedded catalog document as the build wrote it: pelk-catalog-index-gen
// reads device-catalog.json with the typed reader, builds its index and writes this function's
// body as C++ literals (build/src/catalog/embedded_catalog_index.cpp), so the entries equal
// `build_catalog_index_from_text(embedded_catalog_text())` without any parse at run time.

#include <vector>

#include "catalog/catalog_index.hpp"

namespace pelk {

/// A fresh copy of the embedded catalog's index entries, in document order. Any thread.
std::vector<CatalogIndexEntry> embedded_catalog_index_entries();

}  // namespace pelk
