#include "programmer/command_line_display.hpp"

#include <filesystem>

#include "common/text.hpp"
#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

// The final component of a path written as text: the last name once empty and "." pieces
// are dropped ("dir/tool.conf/." gives "tool.conf"); none for "", "/", "." or a path that
// ends in "..". Then the text is shown whole.
std::string final_component_or_whole(const std::string& path) {
  std::string_view rest(path);
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty() && piece != ".") last = piece;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return path;
  return std::string(last);
}

}  // namespace

std::string quote_display_arg(std::string_view word) {
  if (!word.empty() && !text::contains_white_space(word) && word.find('"') == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string render_command_line(const std::vector<std::string>& args) {
  const std::filesystem::path program_name = avrdude_runtime_paths().avrdude_exe.filename();
  std::string line = quote_display_arg(program_name.empty() ? std::string(tool_executable_name()) : path_text(program_name));
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool after_config = i > 0 && args[i - 1] == "-C";
    line += ' ';
    line += quote_display_arg(after_config ? final_component_or_whole(args[i]) : args[i]);
  }
  return line;
}

void emit_avrdude_command(std::string_view operation, const std::vector<std::string>& args) {
  if (!app_handle()) return;
  emit_avrdude_command_line(operation, render_command_line(args));
}

}  // namespace pelk
