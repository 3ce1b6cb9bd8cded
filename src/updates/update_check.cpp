/*
 * Fetches the update manifest, validates it and works out which artifacts to offer. A check runs
 * from the download through parsing, the match of schema, channel and platform, and the artifact
 * signatures; a manifest that passes is stored as the confirmed one and returned with the offers.
 * The stored manifest is process-wide state behind one mutex and is read back as a copy. A failed
 * fetch becomes a warning in the result and leaves the stored manifest as it was.
 */
#include "updates/update_check.hpp"

#include <mutex>

#include "updates/artifact_verification.hpp"
#include "updates/version_order.hpp"

namespace pelk {
namespace {

std::mutex& confirmed_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Touch the slot only while holding confirmed_mutex; it is empty until the first store.
std::optional<UpdateManifest>& confirmed_slot() {
  static std::optional<UpdateManifest> slot;
  return slot;
}

constexpr std::chrono::seconds kManifestTimeout{20};

// A slot without an artifact passes. The kind must match the slot, so a firmware artifact placed
// under the application is refused before its signature is looked at.
Status check_slot(const std::optional<UpdateArtifact>& artifact, const char* kind, const UpdateSettings& settings) {
  if (!artifact) return ok_status();
  if (artifact->kind != kind) return fail(std::string("更新清单中的 ") + kind + " 制品类型不匹配");
  return verify_update_artifact_signature(*artifact, settings);
}

}  // namespace

const strict_json::Record<UpdateCheckResult>& json_record(strict_json::Tag<UpdateCheckResult>) {
  using R = UpdateCheckResult;
  static const auto record = strict_json::Record<R>("UpdateCheckResult")
                                 .required("checkedAt", &R::checked_at)
                                 .required("currentAppVersion", &R::current_app_version)
                                 .required("latest", &R::latest)
                                 .optional("manifest", &R::manifest)
                                 .required("warnings", &R::warnings);
  return record;
}

void ConfirmedUpdateManifest::store(const UpdateManifest& manifest) {
  // Copied before locking, so the mutex is held just for the move.
  UpdateManifest copy = copy_update_manifest(manifest);
  std::lock_guard lock(confirmed_mutex());
  confirmed_slot() = std::move(copy);
}

std::optional<UpdateManifest> ConfirmedUpdateManifest::copy() {
  std::lock_guard lock(confirmed_mutex());
  // The return value is copied before the guard releases the mutex, so a concurrent store cannot
  // change it halfway.
  return confirmed_slot();
}

std::string update_manifest_url(const UpdateSettings& settings) {
  return settings.base_url + "/v1/public/tools/corvane/updates/" + kUpdateChannel + "/" + kUpdatePlatform +
         "/manifest.json";
}

Result<UpdateManifest> fetch_update_manifest(const HttpClientFactory& make_client, const UpdateSettings& settings) {
  if (settings.base_url.empty()) return fail("检查更新失败：no update service is configured in this build");
  const std::string url = update_manifest_url(settings);
  auto client = make_client(HttpLimits{.whole_exchange = kManifestTimeout, .ca_file = settings.ca_file});
  if (!client) return std::move(client).take_error();
  const HttpText reply = get_text(**client, url);
  if (reply.exchange.end == HttpEnd::Stopped) return fail("检查更新失败：HTTP " + http_status_text(reply.status));
  if (reply.exchange.end == HttpEnd::Failed) {
    // A failure after the head is a failure to read the body.
    if (reply.exchange.head_seen) return fail("更新清单格式无效：" + reply.exchange.error);
    return fail("检查更新失败：" + reply.exchange.error);
  }
  auto manifest = read_update_manifest(reply.body);
  if (!manifest) return fail("更新清单格式无效：" + manifest.error());
  if (manifest->schema_version != 1 || manifest->channel != kUpdateChannel || manifest->platform != kUpdatePlatform) {
    return fail("更新清单版本、渠道或平台不匹配");
  }
  // One failing artifact rejects the whole manifest, so a valid application is not offered beside
  // a firmware entry that fails.
  PELK_TRY_STATUS(check_slot(manifest->artifacts.application, "application", settings));
  PELK_TRY_STATUS(check_slot(manifest->artifacts.programmer_firmware, "programmer-firmware", settings));
  return manifest;
}

UpdateCheckResult check_updates(const UpdateCheckContext& context) {
  UpdateCheckResult result;
  result.checked_at = (context.clock != nullptr ? *context.clock : system_clock()).unix_millis();
  result.current_app_version = context.current_app_version;
  auto manifest = fetch_update_manifest(context.make_client, context.settings);
  if (!manifest) {
    result.warnings.push_back(manifest.error());
    return result;
  }
  const UpdateArtifacts& artifacts = manifest->artifacts;
  if (artifacts.application && is_newer_version(artifacts.application->version, result.current_app_version)) {
    result.latest["application"] = *artifacts.application;
  }
  if (artifacts.programmer_firmware) {
    // An error adds a warning and no offer. No version, which is also the result without a
    // callback, offers the firmware uncompared. A known version leads to an offer only when the
    // manifest's is newer.
    auto running = context.programmer_firmware_version ? context.programmer_firmware_version()
                                                       : Result<std::optional<std::string>>(std::nullopt);
    if (!running) {
      // Never offered on a guess: the programmer could not be asked this time.
      result.warnings.push_back(running.error());
    } else if (!*running || is_newer_version(artifacts.programmer_firmware->version, **running)) {
      result.latest["programmer-firmware"] = *artifacts.programmer_firmware;
    }
  }
  // This is not a failure: the manifest is still stored and returned, and it replaces an earlier
  // one that had artifacts.
  if (!artifacts.application && !artifacts.programmer_firmware) {
    result.warnings.push_back(std::string("更新服务器尚未发布可用的 ") + kUpdateChannel +
                              " 制品，请确认版本已完成离线签名、审批和激活。");
  }
  // Has to come before the next statement, which moves the manifest out; the artifacts reference
  // points into it and must not be used after that either.
  ConfirmedUpdateManifest::store(*manifest);
  result.manifest = std::move(manifest).value();
  return result;
}

}  // namespace pelk
