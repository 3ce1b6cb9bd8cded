#pragma once
// UpdateProgress: one progress record of an update operation (a download, the application's
// self-update, the programmer firmware update), sent as compact JSON on its progress channel.

#include <cstdint>
#include <string>

#include "common/json_record.hpp"

namespace pelk {

struct UpdateProgress {
  std::string kind;   // "application" or "programmer-firmware"
  std::string phase;  // "downloading", "installing", "verifying", "restarting", "completed"
  std::uint8_t progress = 0;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  std::string message;
  bool cancellable = false;
  std::uint64_t elapsed_ms = 0;  // whole milliseconds since the operation's start instant
};

const strict_json::Record<UpdateProgress>& json_record(strict_json::Tag<UpdateProgress>);

/// The record as one compact JSON text.
std::string update_progress_text(const UpdateProgress& record);

}  // namespace pelk
