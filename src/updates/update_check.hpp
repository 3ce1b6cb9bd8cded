#pragma once
// The update check: fetch the service's manifest, prove it (form, channel, platform, slot
// kinds, artifact signatures), keep it as the confirmed manifest for the later update steps,
// and offer what is newer than what runs now.
//
// Threads: `check_updates` blocks its caller for the exchange (20 s at most) and the
// programmer query; the confirmed manifest's lock is held only to store or copy it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "updates/http_client.hpp"
#include "updates/update_manifest.hpp"
#include "updates/update_settings.hpp"

namespace pelk {

struct UpdateCheckResult {
  std::uint64_t checked_at = 0;
  std::string current_app_version;
  std::map<std::string, UpdateArtifact> latest;  // "application", "programmer-firmware"
  std::optional<UpdateManifest> manifest;
  std::vector<std::string> warnings;
};

const strict_json::Record<UpdateCheckResult>& json_record(strict_json::Tag<UpdateCheckResult>);

/// The manifest of the latest successful check, process-wide.
class ConfirmedUpdateManifest {
 public:
  /// Replaces the content with `manifest`.
  static void store(const UpdateManifest& manifest);
  /// A copy of the content, or none before the first successful check.
  static std::optional<UpdateManifest> copy();
};

/// base URL + "/v1/public/tools/corvane/updates/stable/linux-x64/manifest.json"
std::string update_manifest_url(const UpdateSettings& settings);

/// Fetches, reads and verifies the manifest.
Result<UpdateManifest> fetch_update_manifest(const HttpClientFactory& make_client, const UpdateSettings& settings);

/// The warning of a check that could not ask the programmer because a device operation drives
/// it; the firmware is then left out of this check's offers.
inline constexpr const char* kFirmwareCheckSkippedBusy = "设备操作正在运行，本次检查未比较烧录器固件版本";

/// What the check needs from around it.
struct UpdateCheckContext {
  UpdateSettings settings;
  HttpClientFactory make_client;
  std::string current_app_version;
  /// The application firmware version of the connected programmer, or none when it cannot be
  /// had; fails with `kFirmwareCheckSkippedBusy` when the programmer cannot be asked now.
  std::function<Result<std::optional<std::string>>()> programmer_firmware_version;
  const Clock* clock = nullptr;
};

/// The check; it never fails (a failure is the one warning).
UpdateCheckResult check_updates(const UpdateCheckContext& context);

}  // namespace pelk
