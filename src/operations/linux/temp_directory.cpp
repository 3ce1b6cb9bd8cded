// The operations' temporary directories on Linux: mkdtemp under the system's temporary
// directory ($TMPDIR, else /tmp).

#include <stdlib.h>

#include <system_error>

#include "common/os_error.hpp"
#include "operations/operation_frame.hpp"

namespace pelk {

Result<std::filesystem::path> make_unique_temp_dir() {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(os_error_text(ec));
  std::string pattern = (base / ".tmpXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error_text());
  return std::filesystem::path(pattern);
}

}  // namespace pelk
