#pragma once
// DEVICE_CATALOG_JSON: the catalog document (src/catalog/device-catalog.json) compiled into
// the program. It is never read from disk and never changes at run time.

#include <string_view>

namespace pelk {

/// The embedded catalog document text (UTF-8 JSON, about 1 MB). Any thread.
std::string_view embedded_catalog_text();

}  // namespace pelk
