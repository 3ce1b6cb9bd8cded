#pragma once
// The download of one package the manifest names into the update cache, proven on the way
// (artifact signature, trusted origin, size, SHA-256, and the updater signature for the
// application or the image test for firmware), with its companions written beside it and
// progress sent on the call's channel. The body is streamed in constant memory into a
// temporary file of the cache and hashed while it arrives; only the proven package is moved
// onto its name (see update_cache.hpp), so a failed, cancelled or killed download leaves the
// package of an earlier one as it was.
//
// Threads: runs on its caller's thread (the digests on threads of their own, ended before it
// returns); the cancel flag may be set from any thread and is seen between two pieces of the
// body (or while the exchange waits).

#include <atomic>
#include <filesystem>
#include <string>

#include "common/clock.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "core/channel.hpp"
#include "updates/http_client.hpp"
#include "updates/update_settings.hpp"

namespace pelk {

struct UpdatePackage {
  std::string update_id;
  std::string kind;
  std::string version;
  std::string path;
  std::string sha256;
  bool verified = true;
};

const strict_json::Record<UpdatePackage>& json_record(strict_json::Tag<UpdatePackage>);

inline constexpr const char* kUpdateCancelled = "UPDATE_CANCELLED";

struct DownloadContext {
  UpdateSettings settings;
  HttpClientFactory make_client;
  const AppHandle* app = nullptr;
  std::atomic<bool>* cancel = nullptr;  // cleared at the start, polled while receiving
  Channel* progress = nullptr;
  const Clock* clock = nullptr;
};

/// Downloads the artifact of `kind` ("application", "programmer-firmware") at `version`.
Result<UpdatePackage> download_update(const DownloadContext& context, const std::string& kind,
                                      const std::string& version);

}  // namespace pelk
