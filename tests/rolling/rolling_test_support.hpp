#pragma once
// Helpers of the task workspace tests: files in a test folder and an application handle
// whose data directory is that folder.

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/app_handle.hpp"

namespace pelk::rolling_test {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string fixture(const std::string& name) {
  return read_text(std::filesystem::path(PELK_SOURCE_DIR) / "tests/fixtures/rolling" / name);
}

class FolderAppHandle : public AppHandle {
 public:
  explicit FolderAppHandle(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void emit(const std::string&, const Json&) override {}
  Result<std::filesystem::path> app_data_dir() const override { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace pelk::rolling_test
