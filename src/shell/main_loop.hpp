#pragma once
// Handing work to the GTK main thread from any thread.

#include <functional>

namespace vpm::shell {

// Queues the function to run once on the main loop. Callable from any thread; it never
// runs the function on the calling thread, even when that thread could take the loop's
// context (a worker finishing after the loop ended must not touch GTK).
void post_to_main(std::function<void()> work);

}  // namespace vpm::shell
