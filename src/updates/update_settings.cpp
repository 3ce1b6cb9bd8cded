#include "updates/update_settings.hpp"

#include <mutex>

#include "common/file_io.hpp"

#ifndef PELK_UPDATE_BASE_URL
#define PELK_UPDATE_BASE_URL ""
#endif
#ifndef PELK_UPDATE_TRUSTED_KEY_ID
#define PELK_UPDATE_TRUSTED_KEY_ID ""
#endif
#ifndef PELK_UPDATE_PUBLIC_KEY
#define PELK_UPDATE_PUBLIC_KEY ""
#endif
#ifndef PELK_UPDATER_PUBLIC_KEY
#define PELK_UPDATER_PUBLIC_KEY ""
#endif
#ifndef PELK_APP_VERSION
#define PELK_APP_VERSION "0.0.0"
#endif

namespace pelk {
namespace {

std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

UpdateSettings& active_settings() {
  static UpdateSettings settings = built_in_update_settings();
  return settings;
}

}  // namespace

const strict_json::Record<UpdateSettings>& json_record(strict_json::Tag<UpdateSettings>) {
  using R = UpdateSettings;
  static const auto record = strict_json::Record<R>("UpdateSettings")
                                 .required("baseUrl", &R::base_url)
                                 .required("trustedKeyId", &R::trusted_key_id)
                                 .required("publicKey", &R::public_key)
                                 .required("updaterPublicKey", &R::updater_public_key)
                                 .with_default("caFile", &R::ca_file)
                                 .with_default("installRoot", &R::install_root)
                                 .with_default("relaunch", &R::relaunch, true);
  return record;
}

UpdateSettings built_in_update_settings() {
  UpdateSettings settings;
  settings.base_url = PELK_UPDATE_BASE_URL;
  settings.trusted_key_id = PELK_UPDATE_TRUSTED_KEY_ID;
  settings.public_key = PELK_UPDATE_PUBLIC_KEY;
  settings.updater_public_key = PELK_UPDATER_PUBLIC_KEY;
  return settings;
}

UpdateSettings update_settings() {
  std::lock_guard lock(settings_mutex());
  return active_settings();
}

void set_update_settings(UpdateSettings settings) {
  std::lock_guard lock(settings_mutex());
  active_settings() = std::move(settings);
}

Result<UpdateSettings> read_update_settings_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return fail("update configuration " + path.string() + ": " + text.error());
  auto settings = strict_json::read_text<UpdateSettings>(*text);
  if (!settings) return fail("update configuration " + path.string() + ": " + settings.error());
  if (settings->base_url.rfind("https://", 0) != 0) {
    return fail("update configuration " + path.string() + ": baseUrl must be an https address");
  }
  return settings;
}

const char* application_version() { return PELK_APP_VERSION; }

}  // namespace pelk
