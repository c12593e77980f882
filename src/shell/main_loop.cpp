#include "shell/main_loop.hpp"

#include <glib.h>

namespace vpm::shell {

void post_to_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  // g_idle_add always queues on the default context; g_main_context_invoke would run
  // the function right here if this thread could acquire that context.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vpm::shell
