// The update subsystem's side of the firmware update's package access: the confirmed
// manifest, the cache and the artifact checks, as programmer_firmware_source.hpp asks.

#include "updates/update_firmware_access.hpp"

#include <map>
#include <mutex>
#include <tuple>

#include "common/file_io.hpp"
#include "core/app_handle.hpp"
#include "updates/artifact_verification.hpp"
#include "updates/programmer_firmware_source.hpp"
#include "updates/update_cache.hpp"
#include "updates/update_check.hpp"
#include "updates/update_manifest.hpp"

namespace pelk {
namespace {

// The view leaves out kind, URL, size, key id and signature, so a signature can't be checked from
// a view alone.
FirmwareArtifact firmware_view(const UpdateArtifact& artifact) {
  return FirmwareArtifact{artifact.id, artifact.version, artifact.sha256, Json(artifact.metadata)};
}

// One object serves the firmware update from two sources, the confirmed manifest and the
// companions of cached packages. The methods that share a name with a free function call it with
// `pelk::`, since the plain name would find the member itself.
class UpdateFirmwarePackageAccess final : public FirmwarePackageAccess {
 public:
  Result<std::filesystem::path> update_cache_dir() override {
    const auto app = app_handle();
    if (!app) return fail("无法定位更新缓存目录：应用尚未启动");
    return pelk::update_cache_dir(*app);
  }

  std::optional<FirmwareArtifact> confirmed_programmer_firmware() override {
    const auto manifest = ConfirmedUpdateManifest::copy();
    // No successful check yet and a manifest without programmer firmware look the same to the
    // caller.
    if (!manifest || !manifest->artifacts.programmer_firmware) return std::nullopt;
    return firmware_view(*manifest->artifacts.programmer_firmware);
  }

  Result<std::string> firmware_file_extension(std::string_view image_format) override {
    return pelk::firmware_file_extension(image_format);
  }

  Result<std::filesystem::path> find_cached_update_package(const std::filesystem::path& cache_dir, std::string_view id,
                                                           std::string_view version, std::string_view extension) override {
    return pelk::find_cached_update_package(cache_dir, id, version, extension);
  }

  Result<std::string> read_sidecar_text(const std::filesystem::path& package) override {
    // This is the companion that `download_update` writes after the package; its text goes to
    // `read_update_artifact` next.
    return read_file(sidecar_path(package, "json"));
  }

  // The view carries only what the firmware update reads; the whole record read here is
  // kept so that its signature can be checked afterwards.
  Result<FirmwareArtifact> read_update_artifact(std::string_view text) override {
    auto artifact = pelk::read_update_artifact(text);
    if (!artifact) return std::move(artifact).take_error();
    std::lock_guard lock(mutex_);
    // A later record with an equal key replaces the earlier one, so the signature check sees the
    // record read last.
    read_[key(firmware_view(*artifact))] = *artifact;
    return firmware_view(*artifact);
  }

  Status verify_update_artifact_signature(const FirmwareArtifact& artifact) override {
    // The record is copied out under the lock, so the signature check runs without holding it.
    std::optional<UpdateArtifact> whole;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = read_.find(key(artifact)); found != read_.end()) whole = found->second;
    }
    // Only records that came through `read_update_artifact` on this object are known. A view from
    // `confirmed_programmer_firmware` is refused unless a companion with the same four key values
    // was read before.
    if (!whole) return fail("更新包签名校验失败");
    return pelk::verify_update_artifact_signature(*whole, update_settings());
  }

  Result<PreparedFirmwareFile> prepare_firmware_upgrade_file(const std::filesystem::path& package,
                                                             std::string_view extension) override {
    auto copy = prepare_firmware_upgrade_copy(package, extension);
    if (!copy) return std::move(copy).take_error();
    // An empty result means the package itself can be used, and the second member stays empty;
    // otherwise both members name the copy.
    if (!*copy) return PreparedFirmwareFile{package, std::nullopt};
    return PreparedFirmwareFile{**copy, **copy};
  }

 private:
  // Built from the view on storing and on lookup, so both sides dump the metadata in the same
  // form. Records that differ only in metadata stay apart.
  static std::tuple<std::string, std::string, std::string, std::string> key(const FirmwareArtifact& artifact) {
    return {artifact.id, artifact.version, artifact.sha256, artifact.metadata.dump()};
  }

  std::mutex mutex_;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, UpdateArtifact> read_;
};

}  // namespace

// The records read so far live in the installed object, and a new one starts with none.
void install_update_firmware_package_access() {
  set_firmware_package_access(std::make_shared<UpdateFirmwarePackageAccess>());
}

}  // namespace pelk
