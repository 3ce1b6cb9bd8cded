#pragma once
// The command get_device_catalog: the whole embedded catalog document, checked on every call
// and handed to the front end as a JSON value (object members in ascending key order). Keeps
// nothing between calls, takes no lock and does not use the runtime index. Any thread.

#include <string_view>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

/// Parses and checks `document` (envelope, typed records, devices and their regions); the
/// parsed document, or the Chinese message of the first failed check.
Result<Json> validate_catalog_document(std::string_view document);

/// validate_catalog_document of the embedded catalog.
Result<Json> get_device_catalog();

}  // namespace pelk
