#pragma once
// System errors as the texts messages carry: the system's message for the code, then
// " (os error N)": "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace pelk {

/// The text of system error `code` (an errno value).
std::string os_error_text(int code);

/// The text of the calling thread's current errno.
std::string last_os_error_text();

/// The text of `error`: os_error_text for system and generic errors, the bare message for
/// errors of other categories.
std::string os_error_text(const std::error_code& error);

}  // namespace pelk
