/*
 * Formats errno values and error codes as the system's message plus the number; codes outside the
 * system and generic categories give only their message.
 */
#include "common/os_error.hpp"

#include <cerrno>

namespace pelk {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace pelk
