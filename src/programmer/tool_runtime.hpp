#pragma once
// Where the programming tool lives: one runtime directory with the executable "avrdude" and
// its two definition files "avrdude.conf" and "tarnwick.conf" (the PelkB parts).
//
// The directory is chosen once per process. When the environment variable PELK_TOOL_DIR is
// set and not empty it names the runtime directory outright (a vendor tool build installed
// elsewhere, a test runtime); otherwise the first complete candidate of
//   1. the resource directory + "avrdude" (only when the host knows one),
//   2. the running executable's directory + "avrdude",
//   3. this source tree's "resources/avrdude"
// is taken, else the first candidate there is, complete or not. Locating never fails: a
// missing runtime shows up when the tool is started.
//
// Threads: every function may be called from any thread; the process-wide record is written
// once and then read without locking.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelk {

/// The environment variable that names the runtime directory ahead of the search.
inline constexpr const char* kToolDirEnvironmentVariable = "PELK_TOOL_DIR";

/// The located runtime: three paths inside one directory.
struct AvrdudeRuntimePaths {
  std::filesystem::path avrdude_exe;
  std::filesystem::path avrdude_conf;
  std::filesystem::path tarnwick_conf;
};

/// True when the tool, "avrdude.conf" and "tarnwick.conf" in `dir` all exist and are regular
/// files (links followed; an error while asking counts as missing).
bool is_complete_runtime_dir(const std::filesystem::path& dir);

/// The directory chosen among the candidates (see the file comment; PELK_TOOL_DIR is not
/// looked at here).
std::filesystem::path find_avrdude_runtime_dir(const std::optional<std::filesystem::path>& resource_dir,
                                               const std::optional<std::filesystem::path>& executable_dir,
                                               const std::filesystem::path& source_dir);

/// The three paths in `dir`, canonicalised when the directory exists (else `dir` unchanged).
AvrdudeRuntimePaths runtime_paths_for_dir(const std::filesystem::path& dir);

/// The source tree compiled into the program (the root that holds "resources/avrdude").
std::filesystem::path build_time_source_dir();

/// The resource directory of a built or installed tree on this platform: "runtime" beside
/// the executable (the staged runtime is its "avrdude" subdirectory).
std::optional<std::filesystem::path> installed_resource_dir();

/// The runtime for the setup step, with the host's resource directory as first candidate.
AvrdudeRuntimePaths init_avrdude_runtime(const std::optional<std::filesystem::path>& resource_dir);

/// Stores the setup step's record unless a reader has already filled the cell; answers
/// whether this call stored it.
bool store_avrdude_runtime(AvrdudeRuntimePaths paths);

/// The process-wide record; the first reader before the setup step locates it (without the
/// resource-directory candidate).
const AvrdudeRuntimePaths& avrdude_runtime_paths();

/// The path of "avrdude.conf" as text: the value that follows "-C" on every command line.
std::string avrdude_conf_path();

/// Appends "-C" and "+" followed by the path of "tarnwick.conf", or fails with the
/// incomplete-runtime message when that file is missing now.
Status add_tarnwick_config(std::vector<std::string>& args);
/// The same for a given runtime.
Status add_tarnwick_config(std::vector<std::string>& args, const AvrdudeRuntimePaths& runtime);

/// A path as text for command lines and messages: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// A file path as the tool's "-U" items give it: with the platform's generic separator "/".
/// On Linux a backslash is an ordinary character of a name, so the text is the path's own.
std::string tool_file_text(const std::filesystem::path& path);

// Platform facts, implemented in linux/.
/// The tool's executable name inside the runtime directory ("avrdude").
const char* tool_executable_name();
/// The directory of the running executable, when it can be determined.
std::optional<std::filesystem::path> running_executable_dir();

}  // namespace pelk
