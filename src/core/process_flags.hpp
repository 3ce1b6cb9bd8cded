#pragma once
// Process-wide bytes read and written without a lock: a reader sees the old or the new value.

#include <atomic>
#include <cstdint>

namespace pelk {

/// Tool verbosity 0-4 (one "-v" per level on every tool command line built afterwards).
std::atomic<std::uint8_t>& avrdude_verbosity();

/// Set by `cancel_update`; cleared by an update download when it starts.
std::atomic<bool>& update_cancel_flag();

}  // namespace pelk
