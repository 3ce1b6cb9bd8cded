#include "catalog/catalog_index.hpp"
#include "catalog/embedded_catalog_index.hpp"

namespace pelk {

const std::vector<CatalogIndexEntry>& catalog_index() {
  // CATALOG_INDEX: a function-local static is initialised once; concurrent first callers wait.
  static const std::vector<CatalogIndexEntry> CATALOG_INDEX = embedded_catalog_index_entries();
  return CATALOG_INDEX;
}

}  // namespace pelk
