/*
 * Moves the callable into heap storage, which an idle source runs once and its destroy callback
 * frees, even if never run.
 */
#include "shell/linux/main_loop.hpp"

#include <glib.h>

namespace pelk {

void post_to_main(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pelk
