#include "core/app_handle.hpp"

#include <atomic>
#include <mutex>

namespace pelk {
namespace {

// Written once, then read without locking: the flag is set with release order after the
// pointer, readers test it with acquire order first.
std::shared_ptr<AppHandle> g_handle;
std::atomic<bool> g_handle_set{false};
std::mutex g_handle_write;

}  // namespace

bool set_app_handle(std::shared_ptr<AppHandle> handle) {
  std::lock_guard lock(g_handle_write);
  if (g_handle_set.load(std::memory_order_acquire)) return false;
  g_handle = std::move(handle);
  g_handle_set.store(true, std::memory_order_release);
  return true;
}

std::shared_ptr<AppHandle> app_handle() {
  if (!g_handle_set.load(std::memory_order_acquire)) return nullptr;
  return g_handle;
}

void emit_broadcast(const std::string& event, const Json& payload) {
  auto handle = app_handle();
  if (!handle) return;
  try {
    handle->emit(event, payload);
  } catch (...) {
    // Broadcasts are best effort: a failed emit never stops an operation.
  }
}

}  // namespace pelk
