#pragma once
// The application's self-update from a package the download left in the cache: the
// confirmed manifest must still name it, its bytes must have the manifest's SHA-256, its
// updater signature (from the signature companion) must verify, and the updater must offer
// exactly the manifest's version; then the updater installs those same bytes.

#include <string>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "core/channel.hpp"
#include "updates/app_updater.hpp"
#include "updates/update_settings.hpp"

namespace pelk {

struct AppUpdateContext {
  UpdateSettings settings;
  const AppHandle* app = nullptr;
  AppUpdaterFactory make_updater;
  Channel* progress = nullptr;
  const Clock* clock = nullptr;
};

Status update_application(const AppUpdateContext& context, const std::string& update_id);

}  // namespace pelk
