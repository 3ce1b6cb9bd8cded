/*
 * Has glibc return unused heap memory, keeping no extra padding.
 */
#include "shell/linux/heap_release.hpp"

#include <malloc.h>

namespace pelk {

void release_freed_heap() { malloc_trim(0); }

}  // namespace pelk
