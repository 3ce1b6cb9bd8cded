#pragma once

#include "core/router.hpp"

namespace pelk {

class GtkShell;

/// Commands that exist only when the shell runs under automation (tests):
/// - "__test_channel_burst" {count, onEvent}: sends `count` messages {"n": i} on the channel;
/// - "__test_broadcast" {line}: logs one tool output line as an "avrdude-output" broadcast;
/// - "__test_simulate_drop" {paths, x, y}: feeds a file drop into the main window's drop target.
Status register_shell_test_commands(Router& router, GtkShell& shell);

}  // namespace pelk
