// pelk-headless: the command router without a window, for integration tests and reviewers.
//   pelk-headless [--data-dir DIR] [--update-config FILE] [--tool-stall-limit-ms N]
//   (JSON lines on stdin, answers on stdout)
// --update-config replaces the build's update settings (see updates/update_settings.hpp).
// SIGTERM, SIGINT and SIGHUP end it as they end the desktop application: the running work is
// stopped, every tool child ended and waited for, every call answered, then it exits.
// --tool-stall-limit-ms sets how long a tool run may go without progress before it is stopped
// (programmer/tool_runner.hpp), so that tests of a hung programmer end in seconds.

#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string_view>

#include "headless/headless_host.hpp"
#include "headless/interruptible_input.hpp"
#include "programmer/tool_runner.hpp"
#include "updates/update_settings.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  pelk::HeadlessOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--update-config" && i + 1 < argc) {
      auto settings = pelk::read_update_settings_file(argv[++i]);
      if (!settings) {
        std::cerr << "pelk-headless: " << settings.error() << '\n';
        return 2;
      }
      pelk::set_update_settings(std::move(settings).value());
    } else if (arg == "--tool-stall-limit-ms" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      unsigned ms = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (error != std::errc() || end != value.data() + value.size() || ms == 0) {
        std::cerr << "pelk-headless: --tool-stall-limit-ms needs a positive number of milliseconds\n";
        return 2;
      }
      pelk::set_tool_stall_limit(std::chrono::milliseconds(ms));
    } else if (arg == "--help" || arg == "-h") {
      std::cout << "usage: pelk-headless [--data-dir DIR] [--update-config FILE] [--tool-stall-limit-ms N]\n"
                   "Reads one JSON request a line on stdin: {\"id\":1,\"cmd\":\"…\",\"args\":{…}}\n";
      return 0;
    } else {
      std::cerr << "pelk-headless: unknown argument " << arg << '\n';
      return 2;
    }
  }
  auto input = pelk::open_interruptible_stdin();
  if (!input) {
    std::cerr << "pelk-headless: " << input.error() << '\n';
    return 101;
  }
  options.end_input = [&input] { (*input)->interrupt(); };
  return pelk::run_headless((*input)->stream(), std::cout, options);
}
