#pragma once
// The display form of a tool run: the one line the front end's log shows for an argument
// list. It is never executed; the tool always receives the separate arguments.
//
// Threads: any thread.

#include <string>
#include <string_view>
#include <vector>

namespace pelk {

/// The tool's file name, then every argument; an argument after "-C" shows only its file
/// name (avrdude.conf, tarnwick.conf); each word quoted by `quote_display_arg`, joined by blanks.
std::string render_command_line(const std::vector<std::string>& args);

/// A word that is empty or holds white space (Unicode White_Space) or a double quote is
/// wrapped in double quotes, each double quote inside preceded by a backslash; any other
/// word is shown as it is.
std::string quote_display_arg(std::string_view word);

/// Emits "avrdude-command" {operation, commandLine}; renders the line only when the
/// application handle is set (the event is dropped otherwise).
void emit_avrdude_command(std::string_view operation, const std::vector<std::string>& args);

}  // namespace pelk
