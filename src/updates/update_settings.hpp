#pragma once
// The deployment's update settings: the update service's base URL (https), the trusted
// signing key id, the update-signing public key and the updater public key. They are fixed
// when the application is built (CMake cache variables PELK_UPDATE_BASE_URL,
// PELK_UPDATE_TRUSTED_KEY_ID, PELK_UPDATE_PUBLIC_KEY, PELK_UPDATER_PUBLIC_KEY; all empty by
// default, and an empty base URL offers no update). The desktop application never reads
// them from the environment; only the headless host replaces them from a configuration file
// (`--update-config FILE`) so that tests can point it at a local server.
//
// Threads: the active settings are copied out under a lock; any thread.

#include <filesystem>
#include <string>

#include "common/json_record.hpp"
#include "common/result.hpp"

namespace pelk {

/// The platform text of the manifest address and of the signed payload on this system.
inline constexpr const char* kUpdatePlatform = "linux-x64";
/// The only release channel.
inline constexpr const char* kUpdateChannel = "stable";
/// Where the application's own updater finds its endpoint document, on the service's host.
inline constexpr const char* kUpdaterEndpointPath = "/v1/public/tools/corvane/updater/stable/latest.json";

struct UpdateSettings {
  std::string base_url;            // "https://host[:port]", no path
  std::string trusted_key_id;      // 19 characters
  std::string public_key;          // Base64 of the 32-byte Ed25519 key (44 characters)
  std::string updater_public_key;  // Base64 of a minisign public-key file
  std::string ca_file;             // an extra certificate authority (tests only); empty: none
  std::string install_root;        // the installed tree's root; empty: found from the program
  bool relaunch = true;            // start the new version after a self-update
};

/// The configuration file of the headless host: {"baseUrl", "trustedKeyId", "publicKey",
/// "updaterPublicKey", optional "caFile", "installRoot" and "relaunch"}.
const strict_json::Record<UpdateSettings>& json_record(strict_json::Tag<UpdateSettings>);

/// The settings this build carries.
UpdateSettings built_in_update_settings();

/// The settings in force: the built-in ones unless replaced.
UpdateSettings update_settings();

/// Replaces the settings in force (the headless host and tests).
void set_update_settings(UpdateSettings settings);

/// Reads a configuration file; a base URL that is not https is refused.
Result<UpdateSettings> read_update_settings_file(const std::filesystem::path& path);

/// The application's own version (its build configuration's semantic version).
const char* application_version();

}  // namespace pelk
