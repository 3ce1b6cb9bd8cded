// pelk-device-sim: the programmer's firmware side on a pseudo-terminal.
//
//   pelk-device-sim --state FILE [--nodes-out NODES.json] [--log FILE] [--ignore-stdin]
//
// Opens a new pseudo-terminal, writes the programmer's discovery node to NODES.json, prints
// "ready <tty path>" on stdout and answers STK500v2 frames until stdin closes (unless
// --ignore-stdin) or SIGTERM/SIGINT arrives; then writes an empty node list (unplugged).
// The state file defaults to $PELK_SIM_STATE.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "sim/common/sim_state.hpp"
#include "sim/device/device_engine.hpp"
#include "sim/device/device_state_store.hpp"
#include "sim/device/exchange_log.hpp"
#include "sim/device/linux/pty_port.hpp"
#include "sim/device/linux/pty_server.hpp"
#include "sim/device/programmer_nodes.hpp"

namespace {

using namespace pelk::sim;
using namespace pelk::sim::device;

struct Options {
  std::optional<std::filesystem::path> state;
  std::optional<std::filesystem::path> nodes_out;
  std::optional<std::filesystem::path> log;
  bool ignore_stdin = false;
};

constexpr char kUsage[] = "usage: pelk-device-sim --state FILE [--nodes-out NODES.json] [--log FILE] [--ignore-stdin]\n";

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--state" && has_value) {
      options.state = argv[++i];
    } else if (arg == "--nodes-out" && has_value) {
      options.nodes_out = argv[++i];
    } else if (arg == "--log" && has_value) {
      options.log = argv[++i];
    } else if (arg == "--ignore-stdin") {
      options.ignore_stdin = true;
    } else {
      return std::nullopt;
    }
  }
  if (!options.state) options.state = sim_state_path_from_env();
  if (!options.state) return std::nullopt;
  return options;
}

int run(const Options& options) {
  const auto signals = block_termination_signals();
  if (!signals) {
    std::cerr << "pelk-device-sim: " << signals.error() << '\n';
    return 1;
  }
  FileStateStore store(*options.state);
  const auto state = store.load();  // creates the default state when the file is missing
  if (!state) {
    std::cerr << "pelk-device-sim: " << state.error() << '\n';
    return 1;
  }
  auto port = PtyPort::open();
  if (!port) {
    std::cerr << "pelk-device-sim: " << port.error() << '\n';
    return 1;
  }
  if (options.nodes_out) {
    const auto node = serial_node(port->path(), state->programmer.serial, static_cast<long>(::getpid()));
    if (auto written = write_programmer_nodes(*options.nodes_out, {node}); !written) {
      std::cerr << "pelk-device-sim: " << written.error() << '\n';
      return 1;
    }
  }

  std::ofstream log;
  if (options.log) log.open(*options.log, std::ios::app);
  DeviceEngine engine(store);
  engine.set_observer([&log](const Exchange& exchange) {
    if (log.is_open()) log << exchange_to_json(exchange).dump() << std::endl;
    if (!exchange.error.empty()) std::cerr << "pelk-device-sim: " << exchange.error << '\n';
  });

  std::cout << "ready " << port->path() << std::endl;
  PtyServeOptions serve_options;
  serve_options.watch_stdin = !options.ignore_stdin;
  const auto served = serve_pty(*port, engine, *signals, serve_options);

  if (options.nodes_out) (void)write_programmer_nodes(*options.nodes_out, {});
  if (!served) {
    std::cerr << "pelk-device-sim: " << served.error() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  return run(*options);
}
