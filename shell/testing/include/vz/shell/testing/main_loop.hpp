#pragma once
// Running the default GLib main loop from a test, as the shell's loop would run.
#include <glib.h>

#include <chrono>

namespace vz::shell::testing {

// One iteration of the default main context, waiting at most about 10 ms for something to do.
inline void pump_main_loop() {
  bool fired = false;
  const guint wake = g_timeout_add(10, +[](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &fired);
  g_main_context_iteration(nullptr, TRUE);
  if (!fired) g_source_remove(wake);
}

// Runs the loop until `done()` holds; false when `limit` passed first.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump_main_loop();
  }
  return true;
}

// Runs the loop for `d`, whatever happens meanwhile.
inline void pump_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, d + std::chrono::seconds(1));
}

}  // namespace vz::shell::testing
