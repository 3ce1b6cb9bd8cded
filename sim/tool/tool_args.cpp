/*
 * Turns the argument vector into a ToolArgs value. parse_tool_args walks the arguments once: a
 * long option goes to apply_long, which may consume the following argument by advancing the shared
 * index, and a short cluster is read letter by letter, each looked up in kWithValue or kFlags
 * before apply_value or apply_flag stores it. A -U value passes through parse_memory_item on the
 * way. The first error ends the parse, so a caller gets either a complete ToolArgs or a message.
 */
#include "tool_args.hpp"

#include <string_view>

namespace pelk::sim::tool {
namespace {

// Both strings must match the switches below: a letter listed here without a case in apply_value
// would be dropped silently together with its value, and a letter in neither string is refused as
// invalid.
constexpr std::string_view kWithValue = "CcpPbBilExUT";
constexpr std::string_view kFlags = "NrADFeOnVvqsuy";

bool is_format_letter(char c) { return std::string_view("aimrehdobs").find(c) != std::string_view::npos; }

Error usage_error(const std::string& line) {
  return fail(line + "\nUsage: avrdude [options]\nFor more information run avrdude -?");
}

void apply_flag(ToolArgs& a, char flag) {
  switch (flag) {
    case 'N': a.no_config = true; break;
    case 'r': a.reconnect = true; break;
    case 'A': a.keep_trailing_ff = true; break;
    case 'D': a.no_auto_erase = true; break;
    case 'F': a.force = true; break;
    case 'e': a.erase = true; break;
    case 'O': a.osccal = true; break;
    case 'n': a.no_write = true; break;
    case 'V': a.no_verify = true; break;
    case 'v': ++a.verbosity; break;
    case 'q': ++a.quell; break;
    // Reached by s, u and y, the letters of kFlags that have no case above.
    default: a.ignored.push_back(std::string("-") + flag); break;
  }
}

Status apply_value(ToolArgs& a, char option, const std::string& value) {
  // A repeated option that fills a single field keeps the last value, so "-p a -p b" leaves b; C,
  // E, x, T and U append instead.
  switch (option) {
    case 'C': a.configs.push_back(value); break;
    case 'c': a.programmer = value; break;
    case 'p': a.part = value; break;
    case 'P': a.port = value; break;
    case 'b': a.baud = value; break;
    case 'B': a.bitclock = value; break;
    case 'i': a.isp_delay = value; break;
    case 'l': a.logfile = value; break;
    case 'E': a.exitspecs.push_back(value); break;
    case 'x': a.extended.push_back(value); break;
    case 'T': a.actions.push_back(Action{std::nullopt, value}); break;
    case 'U': {
      auto item = parse_memory_item(value);
      // A bad item is reported without the usage text, which only usage_error adds.
      if (!item) return std::move(item).take_error();
      a.actions.push_back(Action{std::move(item).value(), {}});
      break;
    }
    default: break;
  }
  return ok_status();
}

// "--state FILE", "--state=FILE", "--sim-seat PART": the simulator's own options.
std::optional<Status> apply_long(ToolArgs& a, const std::vector<std::string>& args, std::size_t& i) {
  const std::string& arg = args[i];
  for (const std::string name : {"--state", "--sim-seat"}) {
    std::optional<std::string> value;
    if (arg == name) {
      if (i + 1 >= args.size()) return usage_error("avrdude: option '" + name + "' requires an argument");
      // Moves the caller's index onto the value, so that its loop does not read the value again as
      // an option.
      value = args[++i];
    } else if (arg.rfind(name + "=", 0) == 0) {
      value = arg.substr(name.size() + 1);
    }
    if (!value) continue;
    (name == "--state" ? a.state_file : a.seat) = *value;
    return ok_status();
  }
  // An empty optional means the name is unknown, as opposed to a known option that failed.
  return std::nullopt;
}

}  // namespace

Result<MemoryItem> parse_memory_item(const std::string& text) {
  MemoryItem item;
  item.text = text;
  const auto first = text.find(':');
  if (first == std::string::npos || first == 0) {
    return fail("avrdude: invalid memory specification \"" + text + "\"");
  }
  item.memory = text.substr(0, first);
  const std::string rest = text.substr(first + 1);
  // The size test must come first, because rest[1] needs two characters.
  if (rest.size() < 2 || rest[1] != ':' || std::string_view("rwv").find(rest[0]) == std::string_view::npos) {
    return fail("avrdude: invalid I/O mode in memory specification \"" + text + "\"");
  }
  item.op = rest[0];
  item.file = rest.substr(2);
  item.format = item.op == 'r' ? 'r' : 'a';
  // A trailing ":<letter>" is the format, unless it is all there is after a drive letter.
  if (item.file.size() >= 2 && item.file[item.file.size() - 2] == ':') {
    const char letter = item.file.back();
    if (!is_format_letter(letter)) {
      return fail("avrdude: invalid file format '" + std::string(1, letter) + "' in memory specification \"" +
                  text + "\"");
    }
    // For "flash:w:C:/x/a.hex:i" the file is "C:/x/a.hex:i" up to here; i becomes the format and
    // "C:/x/a.hex" remains.
    item.format = letter;
    item.file.resize(item.file.size() - 2);
  }
  // Catches "flash:r:" as well as "flash:r::i", whose file part is empty once the format is cut
  // off.
  if (item.file.empty()) return fail("avrdude: no file name in memory specification \"" + text + "\"");
  return item;
}

Result<ToolArgs> parse_tool_args(const std::vector<std::string>& args) {
  ToolArgs a;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A bare "--" is not a long option; it falls through to the letter loop, where '-' is an
    // invalid option.
    if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      auto handled = apply_long(a, args, i);
      if (!handled) return usage_error("avrdude: unrecognized option '" + arg + "'");
      PELK_TRY_STATUS(*handled);
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      return usage_error("avrdude: stray argument \"" + arg + "\" on the command line");
    }
    // One argument may bundle flags ("-vvv") and end with an option taking a value ("-Pusb").
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      if (kWithValue.find(c) != std::string_view::npos) {
        std::string value = arg.substr(k + 1);
        if (value.empty()) {
          if (i + 1 >= args.size()) return usage_error(std::string("avrdude: option requires an argument -- '") + c + "'");
          value = args[++i];
        }
        PELK_TRY_STATUS(apply_value(a, c, value));
        // The rest of the argument was the value, so its letters must not be read as flags.
        break;
      }
      if (kFlags.find(c) == std::string_view::npos) {
        return usage_error(std::string("avrdude: invalid option -- '") + c + "'");
      }
      apply_flag(a, c);
    }
  }
  return a;
}

}  // namespace pelk::sim::tool
