#pragma once
// The small catalog document the catalog tests start from (three devices: an AVR part, an
// enhanced-core PIC part with two configuration words, a baseline PIC part without id), and
// helpers to change it.

#include <fstream>
#include <sstream>
#include <string>

#include "common/json_value.hpp"

namespace pelk::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// The fixture's text, as committed.
inline const std::string& fixture_text() {
  static const std::string text = read_file(PELK_SOURCE_DIR "/tests/fixtures/catalog/minimal-catalog.json");
  return text;
}

/// The fixture as a value in document order, to be changed and written back with `text_of`.
inline Json fixture_json() { return Json::parse(fixture_text()); }

inline std::string text_of(const Json& document) { return document.dump(2); }

}  // namespace pelk::testing
