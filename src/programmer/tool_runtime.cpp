/*
 * Finds the tool's runtime directory and keeps its three paths in one process-wide cell. locate
 * prefers the environment override to the candidate search, and either result goes through
 * runtime_paths_for_dir. init_avrdude_runtime only computes the record; the setup step has to pass
 * it to store_avrdude_runtime before the first call of avrdude_runtime_paths, or the cell is
 * filled without the resource directory.
 */
#include "programmer/tool_runtime.hpp"

#include <cstdlib>
#include <source_location>
#include <system_error>

#include "common/once_cell.hpp"
#include "programmer/output_decoding.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// The error_code overload reports a failed query through `error` instead of throwing.
bool is_regular_file_now(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && !error;
}

std::optional<fs::path> tool_dir_override() {
  const char* value = std::getenv(kToolDirEnvironmentVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

AvrdudeRuntimePaths locate(const std::optional<fs::path>& resource_dir) {
  // The override is taken without a completeness check, so an incomplete directory named there
  // does not fall back to the search.
  if (auto dir = tool_dir_override()) return runtime_paths_for_dir(*dir);
  return runtime_paths_for_dir(find_avrdude_runtime_dir(resource_dir, running_executable_dir(), build_time_source_dir()));
}

OnceCell<AvrdudeRuntimePaths>& runtime_cell() {
  static OnceCell<AvrdudeRuntimePaths> cell;
  return cell;
}

}  // namespace

bool is_complete_runtime_dir(const fs::path& dir) {
  return is_regular_file_now(dir / tool_executable_name()) && is_regular_file_now(dir / "avrdude.conf") &&
         is_regular_file_now(dir / "tarnwick.conf");
}

fs::path find_avrdude_runtime_dir(const std::optional<fs::path>& resource_dir,
                                  const std::optional<fs::path>& executable_dir, const fs::path& source_dir) {
  std::vector<fs::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / "avrdude");
  if (executable_dir) candidates.push_back(*executable_dir / "avrdude");
  // Added unconditionally, so the list is never empty and front() below is valid.
  candidates.push_back(source_dir / "resources" / "avrdude");
  for (const auto& candidate : candidates) {
    // Completeness beats order: a resource directory lacking tarnwick.conf loses to a complete one
    // beside the executable.
    if (is_complete_runtime_dir(candidate)) return candidate;
  }
  return candidates.front();
}

AvrdudeRuntimePaths runtime_paths_for_dir(const fs::path& dir) {
  std::error_code error;
  // canonical fails for a directory that does not exist; the paths are then built on `dir` as
  // given, and the error surfaces later.
  fs::path base = fs::canonical(dir, error);
  if (error) base = dir;
  return AvrdudeRuntimePaths{base / tool_executable_name(), base / "avrdude.conf", base / "tarnwick.conf"};
}

// Three parent_path steps drop the file name, "programmer" and "src". Moving this file to another
// depth changes the count needed.
fs::path build_time_source_dir() {
  // This file is src/programmer/tool_runtime.cpp of the source tree it was built from.
  return fs::path(std::source_location::current().file_name()).parent_path().parent_path().parent_path();
}

std::optional<fs::path> installed_resource_dir() {
  auto dir = running_executable_dir();
  if (!dir) return std::nullopt;
  // The search appends "avrdude" itself, so this must stay the parent of the staged directory.
  return *dir / "runtime";
}

AvrdudeRuntimePaths init_avrdude_runtime(const std::optional<fs::path>& resource_dir) { return locate(resource_dir); }

bool store_avrdude_runtime(AvrdudeRuntimePaths paths) { return runtime_cell().set(std::move(paths)); }

const AvrdudeRuntimePaths& avrdude_runtime_paths() {
  return runtime_cell().get_or_init([] { return locate(std::nullopt); });
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::string tool_file_text(const fs::path& path) { return lossy_utf8(path.generic_string()); }

std::string avrdude_conf_path() { return path_text(avrdude_runtime_paths().avrdude_conf); }

Status add_tarnwick_config(std::vector<std::string>& args) {
  return add_tarnwick_config(args, avrdude_runtime_paths());
}

// The file is looked up again at each call, and `args` is untouched on failure. The "+" makes
// AVRDUDE read the file in addition to its main configuration instead of replacing it.
Status add_tarnwick_config(std::vector<std::string>& args, const AvrdudeRuntimePaths& runtime) {
  const fs::path& tarnwick = runtime.tarnwick_conf;
  if (!is_regular_file_now(tarnwick)) {
    return fail("当前 AVRDUDE 运行时文件不完整：缺少 tarnwick.conf（" + path_text(tarnwick) + "）");
  }
  args.emplace_back("-C");
  args.push_back("+" + path_text(tarnwick));
  return ok_status();
}

}  // namespace pelk
