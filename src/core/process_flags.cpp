/*
 * Holds the process-wide atomics as function-local statics, each initialised on first use.
 */
#include "core/process_flags.hpp"

namespace pelk {

std::atomic<std::uint8_t>& avrdude_verbosity() {
  static std::atomic<std::uint8_t> level{0};
  return level;
}

std::atomic<bool>& update_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace pelk
