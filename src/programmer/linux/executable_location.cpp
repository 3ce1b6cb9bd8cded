// Where the running executable is on Linux, and the tool's executable name.

#include <system_error>

#include "programmer/tool_runtime.hpp"

namespace pelk {

const char* tool_executable_name() { return "avrdude"; }

std::optional<std::filesystem::path> running_executable_dir() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace pelk
