#pragma once
// The application's one capability: which shell operations (window control, events, dialogs,
// …) a page may use. The application's own back-end commands and channel deliveries are not
// governed by it: they are accepted from every window.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pelk {

struct ShellGrant {
  std::vector<std::string> windows;  // sorted labels
  bool local_content_only = true;
};

/// Window labels the capability covers, sorted.
const std::vector<std::string>& capability_windows();

/// Every granted shell operation ("area:operation"), in table order.
const std::vector<std::string>& granted_shell_operations();

/// The resolved grants of one operation (two equal grants for the four window queries that
/// the capability names twice); empty for an operation that is not granted.
std::vector<ShellGrant> grants_for(std::string_view operation);

/// Whether a page of `window_label`, local or not, may carry out `operation`; the error says
/// why not and nothing is done.
Status check_shell_operation(std::string_view operation, std::string_view window_label, bool local_content);

}  // namespace pelk
