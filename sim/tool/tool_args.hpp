#pragma once
// The tool's command line, parsed the way avrdude's getopt loop reads it.

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelk::sim::tool {

/// One "-U memory:op:file[:format]" item.
struct MemoryItem {
  std::string text;    // the whole argument, as given
  std::string memory;  // region id, "config", …
  char op = 'r';       // 'r' read into the file, 'w' write the file, 'v' verify against it
  std::string file;    // path, "-" (standard stream) or immediate values (format 'm')
  char format = 'a';   // a i r m e h d o b s
};

/// A "-U" item or a "-T" terminal command, in command-line order.
struct Action {
  std::optional<MemoryItem> memory;
  std::string terminal;  // when memory is empty
};

struct ToolArgs {
  std::vector<std::string> configs;  // "-C" values in order; additional files keep their "+"
  bool no_config = false;            // -N
  std::optional<std::string> programmer;  // -c
  std::optional<std::string> part;        // -p
  std::optional<std::string> port;        // -P
  std::optional<std::string> baud;        // -b
  std::optional<std::string> bitclock;    // -B
  std::optional<std::string> isp_delay;   // -i
  std::optional<std::string> logfile;     // -l
  std::vector<std::string> exitspecs;     // -E
  std::vector<std::string> extended;      // -x
  std::vector<Action> actions;            // -U and -T
  int verbosity = 0;                      // -v count
  int quell = 0;                          // -q count
  bool reconnect = false;                 // -r
  bool keep_trailing_ff = false;          // -A
  bool no_auto_erase = false;             // -D
  bool force = false;                     // -F
  bool erase = false;                     // -e
  bool osccal = false;                    // -O
  bool no_write = false;                  // -n
  bool no_verify = false;                 // -V
  std::vector<std::string> ignored;       // -s -u -y: accepted, without effect
  std::optional<std::string> state_file;  // --state FILE (simulator only)
  std::optional<std::string> seat;        // --sim-seat PART (simulator only)
};

/// Splits "memory:op:file[:format]"; the file may itself hold colons ("C:/x/flash.bin").
Result<MemoryItem> parse_memory_item(const std::string& text);

/// Parses argv (without the program name). Errors are the tool's own lines, ready to print.
Result<ToolArgs> parse_tool_args(const std::vector<std::string>& args);

}  // namespace pelk::sim::tool
