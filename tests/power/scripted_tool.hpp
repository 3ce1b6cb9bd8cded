#pragma once
// A stand-in tool for the supply and VPP runs: a shell script in a private runtime directory,
// named by PELK_TOOL_DIR before anything asks for the runtime (the runtime is found once per
// process, so every suite of the binary shares this one directory).
//
// Each run records its arguments in `args` (and `args-<n>`) and its pid in `pid`, counts
// itself in `count`,
// sleeps for the seconds in `sleep` when that file exists, prints `output-<n>` of its run
// number n (else `output`) on standard output and `stderr` on standard error, and exits with
// the code in `exit` (0 without one).

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "programmer/tool_runtime.hpp"

namespace pelk::test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScriptedToolRuntime {
 public:
  ScriptedToolRuntime() : path_(fs::temp_directory_path() / ("pelk-power-itest-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
    // The programmer's own tool build: it declares the "stk500icsp" programmer.
    write_text(path_ / "avrdude.conf", "programmer\n  id = \"stk500icsp\";\n;\n");
    write_text(path_ / "tarnwick.conf", "# test\n");
    write_text(path_ / "avrdude",
               "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$d/args\"\n"
               "echo $$ > \"$d/pid\"\n"
               "n=$(( $(cat \"$d/count\" 2>/dev/null || echo 0) + 1 ))\n"
               "echo $n > \"$d/count\"\n"
               "cp \"$d/args\" \"$d/args-$n\"\n"
               "[ -f \"$d/sleep\" ] && sleep \"$(cat \"$d/sleep\")\"\n"
               "if [ -f \"$d/output-$n\" ]; then cat \"$d/output-$n\"; else cat \"$d/output\" 2>/dev/null; fi\n"
               "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
               "exit \"$(cat \"$d/exit\" 2>/dev/null || echo 0)\"\n");
    fs::permissions(path_ / "avrdude", fs::perms::owner_all);
    ::setenv(kToolDirEnvironmentVariable, path_.c_str(), 1);
  }
  ~ScriptedToolRuntime() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }

  /// Forgets what earlier runs left and what earlier tests asked for.
  void reset() const {
    for (const auto& entry : fs::directory_iterator(path_)) {
      const std::string name = entry.path().filename().string();
      if (name != "avrdude" && name != "avrdude.conf" && name != "tarnwick.conf") fs::remove(entry.path());
    }
  }

  /// The arguments of the last run (or of run `n`, counted from 1), one per line as recorded.
  std::vector<std::string> last_args(int n = 0) const {
    std::vector<std::string> args;
    std::ifstream in(path_ / (n == 0 ? std::string("args") : "args-" + std::to_string(n)));
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  int runs() const {
    const std::string count = read_text(path_ / "count");
    return count.empty() ? 0 : std::stoi(count);
  }

 private:
  fs::path path_;
};

/// The one runtime of the test binary.
inline const ScriptedToolRuntime& scripted_tool() {
  static const ScriptedToolRuntime runtime;
  return runtime;
}

}  // namespace pelk::test
