#pragma once
// The embedded catalog document as the shipped-catalog tests look at it.

#include <map>
#include <string>
#include <vector>

#include "catalog/embedded_catalog.hpp"
#include "common/json_value.hpp"
#include "common/text.hpp"

namespace pelk::testing {

/// The embedded document parsed in document order.
inline const Json& shipped() {
  static const Json document = Json::parse(embedded_catalog_text());
  return document;
}

inline const Json& shipped_devices() { return shipped()["devices"]; }

/// The device with this id; fails the test when there is none.
inline const Json& shipped_device(const std::string& id) {
  for (const auto& device : shipped_devices()) {
    if (device["id"] == id) return device;
  }
  static const Json none;
  ADD_FAILURE() << "no device " << id;
  return none;
}

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

inline std::string upper(const std::string& text) { return text::ascii_uppercase(text); }
inline std::string lower(const std::string& text) { return text::ascii_lowercase(text); }

}  // namespace pelk::testing
