#pragma once
// Helpers of the task workspace and rolling-code tests: files in a test folder, an
// application handle whose data directory is that folder, the beginnings of the workspace's
// write refusals, and a binary rolling-code encoding.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "rolling/rolling_code_records.hpp"
#include "support/file_text.hpp"

namespace pelk::rolling_test {

using testing_support::read_text;
using testing_support::write_text;

/// How the refusals of a write begin in a read-only instance and in one that must refresh.
inline constexpr const char* kReadOnly = "TASK_READ_ONLY: ";
inline constexpr const char* kRefresh = "TASK_REFRESH_REQUIRED: ";

inline RollingCodeEncoding binary(int width, const char* order = "big") {
  return {RollingCodeEncoding::Binary{static_cast<std::uint8_t>(width), order}};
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
