#pragma once
// Failure and timing knobs: the "knobs" object of the state file, with the JSON object in
// the environment variable PELK_SIM_KNOBS merged over it (key by key). Every knob is
// described in sim/README.md.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelk::sim::tool {

/// A fault that fires at its natural point, or once a progress bar reaches `at_percent`.
struct Fault {
  bool enabled = false;
  std::optional<int> at_percent;
};

struct Knobs {
  std::optional<int> exit_code;
  std::vector<std::string> error_lines;   // appended to standard error at the end
  std::vector<std::string> stdout_lines;  // appended to standard output at the end

  Fault signal;
  int signal_number = 9;
  Fault timeout;
  Fault hang;
  Fault retry_timeouts;  // a programmer that stopped answering while the tool retries
  Fault winusb;
  std::string winusb_pipe = "read";  // "read" or "write"
  Fault write_failure;
  std::string write_failure_memory;  // empty: any memory
  std::string fault_memory;          // restricts the at-percent faults to this memory's bars

  bool port_open_failure = false;
  std::string port_open_failure_port;  // empty: every port
  bool require_session_owner = false;

  std::optional<std::uint64_t> verify_mismatch_at;
  std::string verify_mismatch_memory;

  bool trim_trailing_ff = false;
  int step_delay_ms = 0;
  int progress_steps = 10;

  std::string encoding = "utf8";  // utf8, utf8bom, gbk, utf16le
  bool crlf = false;

  bool drop_vtarget = false;
  bool drop_varef = false;
  bool icsp_identity_line = true;
  bool programmer_identity_line = true;
  bool auto_seat = false;
  std::vector<std::string> unsupported_params;
  std::string argv_log;
  std::vector<double> vdd_readings;
  std::map<std::string, std::vector<double>> settle_readings;  // set point ("6.00") -> readings
};

/// The merged knob object (state knobs, then PELK_SIM_KNOBS over them).
nlohmann::json merged_knob_json(const nlohmann::json& state_knobs);

/// Reads the knobs; values of the wrong type are ignored (the knob keeps its default).
Knobs read_knobs(const nlohmann::json& merged);

}  // namespace pelk::sim::tool
