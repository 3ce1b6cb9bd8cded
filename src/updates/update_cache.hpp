#pragma once
// The update cache: the folder "corvane-updates" in the application data directory, one
// package file per downloaded artifact ("<id>-<version>", firmware with ".hex" or ".bin")
// and its companions (the package's name plus ".json": the artifact record; plus ".sig": the
// application's updater signature). Lookups of a package a download left there.
//
// A download writes into a temporary file of the folder (".tmp" and six letters or digits)
// and moves the proven package onto its name, then its companions: a package under its name
// is always one that was proven whole, and a download that dies leaves only its temporary
// file, which the next start removes once no running download holds it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/app_handle.hpp"

namespace pelk {

inline constexpr const char* kUpdateCacheFolder = "corvane-updates";

/// The application data directory joined with "corvane-updates" (not created here).
Result<std::filesystem::path> update_cache_dir(const AppHandle& app);

/// True when `text` can name a cache file: not empty, not "." or "..", and without "/", "\",
/// ":" or NUL.
bool is_plain_cache_name_part(std::string_view text);

/// "intel-hex" → "hex", "raw-bin" → "bin"; others "固件 imageFormat 不受支持".
Result<std::string> firmware_file_extension(std::string_view image_format);

/// The folder joined with "<id>-<version>" and, for a format, "." and its extension.
Result<std::filesystem::path> update_package_path(const std::filesystem::path& folder, std::string_view id,
                                                  std::string_view version,
                                                  std::optional<std::string_view> image_format);

/// The package's file name followed by "." and `extension`, beside it.
std::filesystem::path new_sidecar_path(const std::filesystem::path& package, std::string_view extension);

/// new_sidecar_path when that file exists, else the package path with its last extension
/// replaced by `extension` (the naming of earlier releases).
std::filesystem::path sidecar_path(const std::filesystem::path& package, std::string_view extension);

/// An existing regular file whose name ends neither in ".json" nor in ".sig" and is not a
/// download's temporary file.
bool is_update_package_file(const std::filesystem::path& path);

/// Removes from the cache folder the temporary files of downloads whose process is gone,
/// whatever their age (see remove_orphaned_temp_files): a running download, in this or
/// another instance, keeps its file. Answers how many were removed.
std::size_t remove_orphaned_update_downloads(const std::filesystem::path& cache_folder);

/// The cached package of an artifact: by id and version (with the extension first, then
/// without), or without a version the first listed package whose name begins with the id.
Result<std::filesystem::path> find_cached_update_package(const std::filesystem::path& folder, std::string_view id,
                                                         std::optional<std::string_view> version,
                                                         std::optional<std::string_view> extension);

/// The file the flasher loads for a firmware package: none when the package's own extension
/// equals `extension` (ASCII case folded), else a new temporary copy in the system's temporary
/// folder named ".tmp", six random characters, "." and the extension, which the caller
/// deletes after the run. Errors: "创建固件升级临时文件失败：{}", "准备固件升级文件失败：{}".
Result<std::optional<std::filesystem::path>> prepare_firmware_upgrade_copy(const std::filesystem::path& package,
                                                                           std::string_view extension);

}  // namespace pelk
