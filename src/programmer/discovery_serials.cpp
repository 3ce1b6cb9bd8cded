/*
 * Keeps the latest serial number per endpoint in one map that all callers share, taking its mutex
 * for each store and lookup.
 */
#include "programmer/discovery_serials.hpp"

#include <map>
#include <mutex>
#include <system_error>

namespace pelk {
namespace {

struct SerialMap {
  std::mutex mutex;
  // The transparent comparator lets a lookup use a string_view without building a string.
  std::map<std::string, std::string, std::less<>> serial_by_endpoint;
};

SerialMap& serial_map() {
  static SerialMap map;
  return map;
}

}  // namespace

void remember_programmer_serial(const ProgrammerDevice& device) {
  auto& map = serial_map();
  try {
    std::lock_guard guard(map.mutex);
    map.serial_by_endpoint.insert_or_assign(device.endpoint, device.serial_number);
  } catch (const std::system_error&) {
    // A mutex the system refuses records nothing; remembering never fails its caller.
  }
}

std::optional<std::string> remembered_programmer_serial(std::string_view endpoint) {
  auto& map = serial_map();
  try {
    std::lock_guard guard(map.mutex);
    const auto found = map.serial_by_endpoint.find(endpoint);
    if (found == map.serial_by_endpoint.end()) return std::nullopt;
    // Copied out while the lock is held, so a later replacement cannot touch the result.
    return found->second;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace pelk
