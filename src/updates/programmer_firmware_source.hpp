#pragma once
// Where the image of a firmware update comes from: a local file the user imported, or the
// verified programmer-firmware package of the confirmed update manifest in the update cache.
//
// The manifest, the cache and the artifact signatures belong to the update check and the
// download; this file reaches them only through FirmwarePackageAccess, which they provide
// (set_firmware_package_access). Until one is set, no manifest is confirmed.
//
// Threads: the access object is set once at start-up and then used from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

/// The members of an update artifact that the firmware update and its inspection read.
struct FirmwareArtifact {
  std::string id;
  std::string version;
  std::string sha256;
  Json metadata;  // any JSON value as the manifest holds it
};

/// A package made ready for the flasher: the file to load and, when a copy was needed, the
/// temporary copy to delete after the run.
struct PreparedFirmwareFile {
  std::filesystem::path path;
  std::optional<std::filesystem::path> temporary_copy;
};

class FirmwarePackageAccess {
 public:
  virtual ~FirmwarePackageAccess() = default;
  /// The update cache folder, or its error text.
  virtual Result<std::filesystem::path> update_cache_dir() = 0;
  /// The `programmerFirmware` artifact of the confirmed manifest, copied under its lock; none
  /// when no manifest is held (or its lock is broken) or it has no such artifact.
  virtual std::optional<FirmwareArtifact> confirmed_programmer_firmware() = 0;
  /// "hex" for "intel-hex", "bin" for "raw-bin", else its error text.
  virtual Result<std::string> firmware_file_extension(std::string_view image_format) = 0;
  /// The verified package of (id, version, extension) in the cache, or the lookup's error
  /// ("没有已校验的更新包" when there is none).
  virtual Result<std::filesystem::path> find_cached_update_package(const std::filesystem::path& cache_dir,
                                                                   std::string_view id, std::string_view version,
                                                                   std::string_view extension) = 0;
  /// The text of the package's metadata companion ("json" sidecar), or the system's error.
  virtual Result<std::string> read_sidecar_text(const std::filesystem::path& package) = 0;
  /// The companion's text as an artifact, or the reader's error text.
  virtual Result<FirmwareArtifact> read_update_artifact(std::string_view text) = 0;
  /// The artifact's signature check; its error text.
  virtual Status verify_update_artifact_signature(const FirmwareArtifact& artifact) = 0;
  /// The file the flasher loads for the package with `extension`.
  virtual Result<PreparedFirmwareFile> prepare_firmware_upgrade_file(const std::filesystem::path& package,
                                                                      std::string_view extension) = 0;
};

/// Installs the access of the update subsystem (replacing the one before).
void set_firmware_package_access(std::shared_ptr<FirmwarePackageAccess> access);
/// The installed access; a stand-in without a confirmed manifest while none is installed.
std::shared_ptr<FirmwarePackageAccess> firmware_package_access();

/// What a run flashes: the file, the digest it must have (blank: not compared), the version
/// the programmer must report afterwards (packages only) and a temporary copy to delete.
struct ProgrammerFirmwareSource {
  std::string path;
  std::string expected_sha256;
  std::optional<std::string> target_version;
  std::optional<std::filesystem::path> temporary_copy;
};

/// A local file when `update_id` names an existing file (not a folder), else the confirmed
/// package: "固件更新清单已过期，请重新检查更新", "固件 metadata 缺少 imageFormat",
/// "没有已校验的固件更新包", "没有找到已校验的固件更新包", "读取固件元数据失败：{reason}",
/// "固件元数据无效：{reason}", and the texts of the access and of the image check.
Result<ProgrammerFirmwareSource> resolve_firmware_source(FirmwarePackageAccess& access, std::string_view update_id,
                                               const std::optional<std::string>& expected_sha256);

/// The metadata's `imageFormat` when it is a JSON string, else none.
std::optional<std::string> firmware_image_format(const Json& metadata);

}  // namespace pelk
