#include "updates/programmer_firmware_source.hpp"

#include <mutex>
#include <system_error>

#include "programmer/tool_runtime.hpp"
#include "updates/programmer_firmware_image.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStaleManifest = "固件更新清单已过期，请重新检查更新";

// Before the update subsystem installs its access: a cache folder but no confirmed manifest.
class NoConfirmedManifest final : public FirmwarePackageAccess {
 public:
  // Succeeds on purpose: package_source asks for the folder first, and an error here would hide
  // the stale manifest text that the next step returns.
  Result<fs::path> update_cache_dir() override { return fs::path(); }
  std::optional<FirmwareArtifact> confirmed_programmer_firmware() override { return std::nullopt; }
  Result<std::string> firmware_file_extension(std::string_view) override { return fail("固件 imageFormat 不受支持"); }
  Result<fs::path> find_cached_update_package(const fs::path&, std::string_view, std::string_view,
                                              std::string_view) override {
    return fail("没有已校验的更新包");
  }
  Result<std::string> read_sidecar_text(const fs::path&) override { return fail("not available"); }
  Result<FirmwareArtifact> read_update_artifact(std::string_view) override { return fail("not available"); }
  Status verify_update_artifact_signature(const FirmwareArtifact&) override { return fail("not available"); }
  Result<PreparedFirmwareFile> prepare_firmware_upgrade_file(const fs::path&, std::string_view) override {
    return fail("not available");
  }
};

std::mutex access_mutex;
// Hold access_mutex while using the returned reference; the mutex guards the pointer, not the
// calls made on the object.
std::shared_ptr<FirmwarePackageAccess>& installed_access() {
  static std::shared_ptr<FirmwarePackageAccess> access = std::make_shared<NoConfirmedManifest>();
  return access;
}

// The error_code overload makes a path that cannot be examined count as no file instead of
// throwing, so such an id is looked up as a package.
bool names_existing_file(std::string_view update_id) {
  std::error_code error;
  return fs::is_regular_file(fs::path(std::string(update_id)), error);
}

Result<ProgrammerFirmwareSource> package_source(FirmwarePackageAccess& access, std::string_view update_id) {
  auto cache_dir = access.update_cache_dir();
  if (!cache_dir) return std::move(cache_dir).take_error();
  const auto artifact = access.confirmed_programmer_firmware();
  if (!artifact || artifact->id != update_id) return fail(kStaleManifest);
  const auto format = firmware_image_format(artifact->metadata);
  if (!format) return fail("固件 metadata 缺少 imageFormat");
  auto extension = access.firmware_file_extension(*format);
  if (!extension) return std::move(extension).take_error();

  auto package = access.find_cached_update_package(*cache_dir, update_id, artifact->version, *extension);
  if (!package) {
    // The lookup's text is compared literally, so an access must return exactly this wording for
    // "none there"; every other lookup error is folded into the second text.
    return fail(package.error() == "没有已校验的更新包" ? "没有已校验的固件更新包" : "没有找到已校验的固件更新包");
  }
  auto sidecar_text = access.read_sidecar_text(*package);
  if (!sidecar_text) return fail("读取固件元数据失败：" + sidecar_text.error());
  auto sidecar = access.read_update_artifact(*sidecar_text);
  if (!sidecar) return fail("固件元数据无效：" + sidecar.error());
  // Must stay ahead of the lines below: they take the format, digest and version from the sidecar,
  // not from the manifest.
  PELK_TRY_STATUS(access.verify_update_artifact_signature(*sidecar));

  const std::string sidecar_format = firmware_image_format(sidecar->metadata).value_or("");
  PELK_TRY_STATUS(load_firmware_update_image(path_text(*package), sidecar_format));
  auto sidecar_extension = access.firmware_file_extension(sidecar_format);
  if (!sidecar_extension) return std::move(sidecar_extension).take_error();
  // Comes after the checks on the package, so a package refused above leaves no temporary copy
  // behind. Once this succeeds, the copy is the caller's to delete.
  auto prepared = access.prepare_firmware_upgrade_file(*package, *sidecar_extension);
  if (!prepared) return std::move(prepared).take_error();
  return ProgrammerFirmwareSource{path_text(prepared->path), sidecar->sha256, sidecar->version, prepared->temporary_copy};
}

}  // namespace

void set_firmware_package_access(std::shared_ptr<FirmwarePackageAccess> access) {
  std::lock_guard lock(access_mutex);
  installed_access() = std::move(access);
}

// Returns a shared owner, so a caller can go on using its object after another has been installed.
std::shared_ptr<FirmwarePackageAccess> firmware_package_access() {
  std::lock_guard lock(access_mutex);
  return installed_access();
}

std::optional<std::string> firmware_image_format(const Json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  const auto found = metadata.find("imageFormat");
  if (found == metadata.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The caller's digest applies to a local file only; a package brings its own from the sidecar. A
// local file has no target version, so flash_programmer_firmware then skips the version comparison
// before and after the run.
Result<ProgrammerFirmwareSource> resolve_firmware_source(FirmwarePackageAccess& access, std::string_view update_id,
                                               const std::optional<std::string>& expected_sha256) {
  if (names_existing_file(update_id)) {
    return ProgrammerFirmwareSource{std::string(update_id), expected_sha256.value_or(""), std::nullopt, std::nullopt};
  }
  return package_source(access, update_id);
}

}  // namespace pelk
