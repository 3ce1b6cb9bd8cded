#pragma once
// The debug console's request: a free-form run of the programming tool described field by
// field, its validation into the tool's argument list, and the preview the front end shows
// before the user runs it (arguments, display line, warnings, risk flags). Nothing here starts
// a process; the only outside effects are file-existence tests, one catalog lookup and the
// runtime paths.
//
// Threads: stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "common/strict_json.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {

/// "-U memory:operation:value:format".
struct AvrdudeMemoryOperation {
  std::string memory;
  std::string operation;
  std::string value;
  std::string format;
};

/// "-T command".
struct AvrdudeTerminalOperation {
  std::string command;
};

/// One element of `operations`; JSON objects tagged by "type": "memory" or "terminal".
using AvrdudeDebugOperation = std::variant<AvrdudeMemoryOperation, AvrdudeTerminalOperation>;

struct AvrdudeDebugRequest {
  std::string config_mode;  // "bundled", "custom" or "none"
  std::optional<std::string> config_path;
  std::vector<std::string> additional_config_paths;
  std::string part;
  std::string programmer;
  std::string port;
  std::optional<std::uint32_t> baud_rate;
  std::optional<double> bit_clock;
  std::optional<std::uint32_t> isp_clock_delay;
  bool reconnect = false;
  bool keep_trailing_ff = false;
  bool no_erase = false;
  bool force = false;
  bool erase = false;
  bool osccal = false;
  bool test_memory = false;
  bool no_verify = false;
  std::uint8_t verbosity = 0;
  std::uint8_t quell = 0;
  std::optional<std::string> log_file;
  std::vector<std::string> exit_specs;
  std::vector<std::string> extended_params;
  std::vector<AvrdudeDebugOperation> operations;
  std::vector<std::string> extra_args;
};

struct AvrdudeDebugRisk {
  bool writes = false;
  bool erases = false;
  bool force = false;
  bool config_write = false;
};

struct AvrdudeDebugPreview {
  std::vector<std::string> args;  // without the program name
  std::string command_line;
  std::vector<std::string> warnings;
  AvrdudeDebugRisk risk;
};

/// Reads a request from its JSON form (an object, or the array of its 24 field values) with
/// the reader's own messages ("missing field `port`").
Result<AvrdudeDebugRequest> read_avrdude_debug_request(const strict_json::Value& value);
Result<AvrdudeDebugRequest> read_avrdude_debug_request_json(const Json& json);

/// {args, commandLine, warnings, risk {writes, erases, force, configWrite}}.
Json to_json(const AvrdudeDebugPreview& preview);

/// Validates the request and builds its preview; the first failing rule's text, and nothing
/// else, on failure. Uses the process-wide runtime paths.
Result<AvrdudeDebugPreview> build_avrdude_debug_args(const AvrdudeDebugRequest& request);
/// The same with a given runtime.
Result<AvrdudeDebugPreview> build_avrdude_debug_args(const AvrdudeDebugRequest& request,
                                                     const AvrdudeRuntimePaths& runtime);

/// Refuses a raw extra argument that is a mode the console does not allow ("-t", "--help",
/// …) or an option a structured field owns ("-U…", "--baud=…", …).
Status check_raw_avrdude_arg(std::string_view arg);

/// Fails with "{label}不能为空" when `text` is empty or only Unicode white space.
Status require_non_blank(std::string_view text, std::string_view label);

}  // namespace pelk
