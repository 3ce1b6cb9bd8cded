#pragma once
// Test helpers: a file's whole contents as bytes in a string (empty when it cannot be read),
// and a file written with exactly the bytes of a string.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pelk::testing_support {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace pelk::testing_support
