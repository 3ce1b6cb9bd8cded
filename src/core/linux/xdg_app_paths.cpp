/*
 * Works out the per-user data directory from the environment, with the password database as the
 * fallback for the home directory.
 */
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "core/app_paths.hpp"

namespace pelk {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> default_app_data_dir() {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME such as "data" counts as unset.
  if (const char* data_home = std::getenv("XDG_DATA_HOME");
      data_home != nullptr && *data_home == '/') {
    base = data_home;
  } else {
    const auto home = home_dir();
    // An empty home would otherwise yield a path relative to the working directory.
    if (home.empty()) return fail("unknown path");
    base = home / ".local" / "share";
  }
  return base / kAppIdentifier;
}

}  // namespace pelk
