#pragma once
// Posting work to the GTK main loop from any thread. Work posted from one thread runs in the
// order it was posted.

#include <functional>

namespace pelk {

/// Queues `work` on the default main context; it runs on the main thread.
void post_to_main(std::function<void()> work);

}  // namespace pelk
