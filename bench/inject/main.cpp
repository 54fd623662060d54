// The main thread's share of one paste on a real display (DISPLAY must name an X server with
// XTEST and a focused text field), beside the pauses alone, measured the same way.
#include <gtk/gtk.h>
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <memory>

#include "vz/engine/inject.hpp"
#include "vz/platform/linux/x11_desktop.hpp"
#include "vz/platform/linux/glib_main_thread.hpp"

namespace {

using namespace vz;
using std::chrono::milliseconds;

std::shared_ptr<engine::PasteBackend> g_backend;

// Lets the focused application fetch the clipboard and the restores run, outside the timing.
void pump_main_loop() {
  const gint64 until = g_get_monotonic_time() + 50 * 1000;
  while (g_get_monotonic_time() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
}

void BM_RequiredPauses(benchmark::State& state) {
  for (auto _ : state) {
    engine::sleep_for(milliseconds(engine::PASTE_SETTLE_MS));
    for (int i = 0; i < 4; ++i) engine::sleep_for(milliseconds(engine::KEY_EVENT_PAUSE_MS));
  }
}

void BM_PasteHoldsTheMainThread(benchmark::State& state) {
  for (auto _ : state) {
    auto [tx, rx] = engine::paste_reply_channel();
    engine::paste_text(engine::PasteRequest{std::move(tx), "bench ", 5000}, *g_backend);
    Status s = rx.wait();
    state.PauseTiming();
    if (!s) {
      state.SkipWithError(s.error().c_str());
      break;
    }
    pump_main_loop();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_RequiredPauses)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_PasteHoldsTheMainThread)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "vz-bench-inject: needs DISPLAY naming a running X server\n");
    return 2;
  }
  auto main_thread = std::make_shared<platform::GlibMainThread>();
  g_backend = engine::make_paste_backend(main_thread, platform::make_x11_clipboard(), platform::make_xtest_keys(),
                                         platform::make_xtest_permission());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_backend.reset();
  main_thread->close();
  return 0;
}
