/*
 * Maps update artifacts to file names in one cache folder and finds them again on disk. A lookup
 * with a version rebuilds the expected name, and one without scans the folder; both accept a file
 * only through is_update_package_file, which keeps companions and unfinished downloads out. The
 * functions share no state but the file system.
 */
#include "updates/update_cache.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"

namespace pelk {
namespace fs = std::filesystem;

Result<fs::path> update_cache_dir(const AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::move(data).take_error();
  return *data / kUpdateCacheFolder;
}

bool is_plain_cache_name_part(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  // The explicit length 4 keeps the NUL in the search set; a view built from the bare literal
  // would end before it.
  return text.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Result<std::string> firmware_file_extension(std::string_view image_format) {
  if (image_format == "intel-hex") return std::string("hex");
  if (image_format == "raw-bin") return std::string("bin");
  return fail("固件 imageFormat 不受支持");
}

// Id "fw", version "1.2.0" and format "intel-hex" give "fw-1.2.0.hex"; an unsupported format fails
// instead of yielding a name without an extension.
Result<fs::path> update_package_path(const fs::path& folder, std::string_view id, std::string_view version,
                                     std::optional<std::string_view> image_format) {
  std::string name = std::string(id) + "-" + std::string(version);
  if (image_format) {
    auto extension = firmware_file_extension(*image_format);
    if (!extension) return std::move(extension).take_error();
    name += "." + *extension;
  }
  return folder / name;
}

// Appending keeps versions apart: "app-1.2.3" with "json" gives "app-1.2.3.json", while replacing
// the extension would give "app-1.2.json", the same name as for 1.2.4.
fs::path new_sidecar_path(const fs::path& package, std::string_view extension) {
  const std::string name = package.has_filename() ? package.filename().string() : std::string();
  return package.parent_path() / (name + "." + std::string(extension));
}

fs::path sidecar_path(const fs::path& package, std::string_view extension) {
  const fs::path fresh = new_sidecar_path(package, extension);
  std::error_code error;
  if (fs::is_regular_file(fresh, error)) return fresh;
  // This path is returned without a check that it exists, so callers still have to handle a
  // missing file.
  fs::path older = package;
  older.replace_extension(std::string(extension));
  return older;
}

bool is_update_package_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const std::string name = path.filename().string();
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return !ends_with(".json") && !ends_with(".sig") && !is_temp_file_name(name);
}

std::size_t remove_orphaned_update_downloads(const fs::path& cache_folder) {
  return remove_orphaned_temp_files(cache_folder);
}

Result<fs::path> find_cached_update_package(const fs::path& folder, std::string_view id,
                                            std::optional<std::string_view> version,
                                            std::optional<std::string_view> extension) {
  if (version) {
    const std::string base = std::string(id) + "-" + std::string(*version);
    if (extension) {
      const fs::path candidate = folder / (base + "." + std::string(*extension));
      if (is_update_package_file(candidate)) return candidate;
    }
    const fs::path candidate = folder / base;
    if (is_update_package_file(candidate)) return candidate;
    return fail("没有找到已校验的更新包");
  }
  std::error_code error;
  // With the error code, a missing or unreadable folder becomes a failure result and not an
  // exception.
  fs::directory_iterator entries(folder, error);
  if (error) return fail("没有已校验的更新包");
  // Directory order is unspecified, so among several matching packages the one returned is not
  // fixed. A read error ends the scan and is reported as not found.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path path = entries->path();
    if (!is_update_package_file(path)) continue;
    const std::string name = path.filename().string();
    if (name.compare(0, id.size(), id) == 0 && name.size() >= id.size()) return path;
  }
  return fail("没有找到已校验的更新包");
}

Result<std::optional<fs::path>> prepare_firmware_upgrade_copy(const fs::path& package, std::string_view extension) {
  const std::string name = package.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 && text::is_valid_utf8(name) &&
      text::ascii_iequals(std::string_view(name).substr(dot + 1), extension)) {
    return std::optional<fs::path>{};
  }
  const std::string suffix = "." + std::string(extension);
  std::string pattern = (fs::temp_directory_path() / (".tmpXXXXXX" + suffix)).string();
  // mkstemps replaces the six X in place, and the suffix length tells it where they end. It also
  // creates the file, which reserves the name; the descriptor is not needed because the copy goes
  // by path.
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return fail("创建固件升级临时文件失败：" + last_os_error_text());
  ::close(fd);
  const fs::path copy = pattern;
  std::error_code error;
  // The target already exists from mkstemps, so the copy would fail without overwrite_existing. On
  // error the file is removed here, since the caller gets no path to delete.
  fs::copy_file(package, copy, fs::copy_options::overwrite_existing, error);
  if (error) {
    std::error_code ignored;
    fs::remove(copy, ignored);
    return fail("准备固件升级文件失败：" + os_error_text(error));
  }
  return std::optional<fs::path>(copy);
}

}  // namespace pelk
