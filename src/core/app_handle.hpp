#pragma once
// The application handle, published once at start-up in APP_HANDLE; worker threads emit the
// broadcast events through it and find the application data directory.

#include <filesystem>
#include <memory>
#include <string>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  /// Emits a named event to every listener of the application; may be called from any thread.
  /// Failures are dropped by the host.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  /// The application data directory (not created here).
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
};

/// Stores the handle once; a later store is discarded. Returns whether this call stored it.
bool set_app_handle(std::shared_ptr<AppHandle> handle);

/// The handle, or null while start-up has not published it yet.
std::shared_ptr<AppHandle> app_handle();

/// Emits a broadcast event by the delivery rule: dropped while the handle is unset.
void emit_broadcast(const std::string& event, const Json& payload);

}  // namespace pelk
