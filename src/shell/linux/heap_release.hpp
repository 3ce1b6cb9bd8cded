#pragma once
// Freed heap memory handed back to the system.

namespace pelk {

/// Returns to the system the heap pages that the process has freed. The C library keeps freed
/// blocks in every thread's arena for reuse, resident until asked: after start-up that is some
/// 30 MiB (among them what made the device catalog's reply).
void release_freed_heap();

}  // namespace pelk
