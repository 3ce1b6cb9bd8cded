// The shipped tarnwick.conf against the catalog: every PelkB part is defined once, with its own
// device index in the marker line that precedes its id.

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "catalog/catalog_index.hpp"
#include "common/text.hpp"

namespace pelk {
namespace {

// Part id → device index, as the marker and id lines give them.
std::map<std::string, std::optional<int>> read_markers(const std::string& path) {
  // The marker applies to the id that follows it, so the index read last is held until an id line
  // files it in the map.
  std::ifstream in(path);
  // EXPECT is needed here, since gtest's ASSERT macros work only in functions returning void.
  EXPECT_TRUE(in) << path;
  std::map<std::string, std::optional<int>> parts;
  std::optional<int> index;
  for (std::string raw; std::getline(in, raw);) {
    const std::string line(text::trim_white_space(raw));
    if (line == "part") {
      // Without the reset, a part that has no marker would inherit the index of the part before
      // it.
      index.reset();
    } else if (line.starts_with("# [xml idx ") && line.ends_with("]")) {
      // The prefix has 11 characters and the closing bracket one, so "# [xml idx 7]", 13 long,
      // leaves a single character, "7". Text that is no number makes std::stoi throw, which fails
      // the test.
      index = std::stoi(line.substr(11, line.size() - 12));
    } else if (line.starts_with("id") && line.find('=') != std::string::npos) {
      std::string value(text::trim_white_space(line.substr(line.find('=') + 1)));
      while (value.ends_with(";")) value.pop_back();
      value = std::string(text::trim_white_space(value));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // This must run before the assignment below, which would create the entry itself and let a
      // second definition overwrite the first index.
      EXPECT_EQ(parts.count(value), 0u) << value << " is defined twice";
      parts[value] = index;
    }
  }
  return parts;
}

TEST(TarnwickConf, DefinesEveryPelkBPartWithItsOwnIndex) {
  const auto parts = read_markers(std::string(PELK_SOURCE_DIR) + "/resources/avrdude/tarnwick.conf");
  std::set<std::string> catalog_parts;
  for (const auto& entry : catalog_index()) {
    if (entry.backend_kind == "pic-icsp") catalog_parts.insert(entry.part_id);
  }
  EXPECT_EQ(catalog_parts.size(), 45u);
  std::set<int> indices;
  for (const auto& part : catalog_parts) {
    auto found = parts.find(part);
    ASSERT_NE(found, parts.end()) << part << " has no definition";
    // Also guards the dereference on the next line.
    ASSERT_TRUE(found->second) << part << " has no device index";
    EXPECT_TRUE(indices.insert(*found->second).second) << part << " shares index " << *found->second;
  }
  // Every catalog part was found above, so equal sizes mean that both sides hold the same ids.
  EXPECT_EQ(parts.size(), catalog_parts.size()) << "tarnwick.conf defines parts the catalog does not have";
}

}  // namespace
}  // namespace pelk
