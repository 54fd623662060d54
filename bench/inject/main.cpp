// How long one paste holds the main thread, on a real X server, in a fresh process: the backends
// are built by the program's own wiring (as the program and the harness build them, at start),
// and the first paste is timed like every later one. Driven by run_bench.py over standard input,
// one command a line; every answer is one line on standard output:
//   (at start)    ready MS         the toolkit and the wiring, set up
//   pauses        pauses MS        the required pauses alone (30 ms + 4 x 20 ms), no X at all
//   paste TEXT    held MS ok|err   paste_text on the main thread, start to answer
//   quit
// The main loop runs between commands, so the paste target can fetch the clipboard from us.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "vz/app/linux_wiring.hpp"
#include "vz/engine/inject.hpp"
#include "vz/engine/recording.hpp"
#include "vz/platform/linux/glib_main_thread.hpp"

namespace {

using namespace vz;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const auto start = Clock::now();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "vz-bench-inject: needs DISPLAY naming a running X server\n");
    return 2;
  }
  auto main_thread = std::make_shared<platform::GlibMainThread>();
  app::ProgramServices services = app::linux_services(main_thread, std::make_shared<engine::VoiceState>());
  engine::PasteBackend& backend = *services.injection.paste;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  char buf[64];
  std::snprintf(buf, sizeof buf, "ready %.3f", ms_since(start));
  say(buf);

  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      const bool quit = line == "quit";
      main_thread->post([&backend, loop, line] {
        char out[64];
        if (line == "pauses") {
          const auto t0 = Clock::now();
          engine::sleep_for(milliseconds(engine::PASTE_SETTLE_MS));
          for (int i = 0; i < 4; ++i) engine::sleep_for(milliseconds(engine::KEY_EVENT_PAUSE_MS));
          std::snprintf(out, sizeof out, "pauses %.3f", ms_since(t0));
          say(out);
        } else if (line.rfind("paste ", 0) == 0) {
          auto [tx, rx] = engine::paste_reply_channel();
          const auto t0 = Clock::now();
          engine::paste_text(engine::PasteRequest{std::move(tx), line.substr(6), 60000}, backend);
          const double held = ms_since(t0);
          const Status s = rx.wait();
          std::snprintf(out, sizeof out, "held %.3f %s", held, s ? "ok" : "err");
          say(out);
          if (!s) std::fprintf(stderr, "vz-bench-inject: %s\n", s.error().c_str());
        } else if (line == "quit") {
          g_main_loop_quit(loop);
        }
      });
      if (quit) break;
    }
  });
  g_main_loop_run(loop);
  reader.join();
  main_thread->close();
  g_main_loop_unref(loop);
  return 0;
}
