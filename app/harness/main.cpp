// vezirivivur-invoke: runs the program's commands on the real engine without a web view.
// Input: one JSON object a line, {"id": N, "cmd": "NAME", "args": {...}}, read strictly (see
// request_line.hpp); a line that is not such a request is answered with an error.
// Output: one line an answer, {"id": N, "ok": VALUE} or {"id": N, "err": "TEXT"}, valid UTF-8.
// Main-thread commands run in input order on a GLib main loop; the others run on the worker
// pool and may answer in any order. At end of input every answer is awaited.
// --abort-through-recogniser ends the process at start through whisper.cpp's abort path, so
// that tests can see what such an end writes.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "line_reader.hpp"
#include "request_line.hpp"
#include "vz/app/linux_wiring.hpp"
#include "vz/app/worker_pool.hpp"
#include "vz/engine/recording.hpp"
#include "vz/engine/transcribe.hpp"
#include "vz/platform/linux/glib_main_thread.hpp"

namespace {

using namespace vz;
using namespace vz::app;

struct Harness {
  CommandTable table;
  std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>();
  std::shared_ptr<platform::GlibMainThread> main_thread;
  GMainLoop* loop = nullptr;
  std::mutex out_mutex;
  // Touched on the main thread only.
  int outstanding = 0;
  bool input_ended = false;

  void write_line(const std::string& line) {
    std::lock_guard<std::mutex> g(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void answer(const std::string& id, const Result<JsonText>& r) {
    std::string line = "{\"id\":" + id;
    if (r.ok()) {
      line += ",\"ok\":";
      line += r.value();
    } else {
      line += ",\"err\":";
      line += json_string(r.error());
    }
    line += '}';
    write_line(line);
  }

  void maybe_quit() {
    if (input_ended && outstanding == 0) g_main_loop_quit(loop);
  }

  // On the main thread.
  void handle_line(std::string line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    // The arguments are read where they stand in the line, which the request then owns.
    harness::RequestLine req = harness::read_request_line(line);
    if (req.error) {
      answer(req.id, err(*req.error));
      return;
    }
    ++outstanding;
    auto reply = [this, id = req.id](Result<JsonText> r) {
      answer(id, r);
      // The count is the main thread's; a worker's answer is counted there.
      main_thread->post([this] {
        --outstanding;
        maybe_quit();
      });
    };
    if (!table.invoke_handler(req.cmd, Args::within(std::move(line), req.args), reply)) {
      reply(err(not_found_text(req.cmd)));
    }
  }
};

// A whole number of milliseconds above 0.
std::optional<std::chrono::milliseconds> limit_ms(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n <= 0) return std::nullopt;
  return std::chrono::milliseconds(n);
}

int usage() {
  std::fprintf(stderr,
               "usage: vezirivivur-invoke [--allowed-model-host HOST] [--extra-root-ca PEMFILE]\n"
               "                          [--http-connect-limit-ms N] [--http-idle-limit-ms N]\n"
               "                          [--abort-through-recogniser]\n"
               "reads {\"id\":N,\"cmd\":\"NAME\",\"args\":{...}} lines on standard input\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Harness h;
  engine::DownloadSettings download;
  bool abort_through_recogniser = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--allowed-model-host" && i + 1 < argc) {
      download.allowed_host = argv[++i];
    } else if (a == "--extra-root-ca" && i + 1 < argc) {
      download.extra_root_ca = std::string(argv[++i]);
    } else if ((a == "--http-connect-limit-ms" || a == "--http-idle-limit-ms") && i + 1 < argc) {
      auto ms = limit_ms(argv[++i]);
      if (!ms) return usage();
      (a == "--http-connect-limit-ms" ? download.connect_limit : download.idle_limit) = ms;
    } else if (a == "--abort-through-recogniser") {
      abort_through_recogniser = true;
    } else {
      return usage();
    }
  }

  // The clipboard and the key strokes are the X server's, as in the program. Without a display
  // the toolkit stays unconnected: the clipboard then cannot be opened and the permission check
  // refuses each paste with a message that says why.
  gdk_set_allowed_backends("x11");
  gtk_init_check(nullptr, nullptr);

  h.main_thread = std::make_shared<platform::GlibMainThread>();
  h.table = program_commands(linux_services(h.main_thread, std::make_shared<engine::VoiceState>(), download), h.pool);
  h.loop = g_main_loop_new(nullptr, FALSE);
  if (abort_through_recogniser) engine::abort_through_recogniser("vezirivivur-invoke: abort requested");

  std::thread reader([&h] {
    harness::read_lines(STDIN_FILENO, [&h](std::string&& line) {
      h.main_thread->post([&h, l = std::move(line)]() mutable { h.handle_line(std::move(l)); });
    });
    h.main_thread->post([&h] {
      h.input_ended = true;
      h.maybe_quit();
    });
  });

  g_main_loop_run(h.loop);
  reader.join();
  h.main_thread->close();
  // Every worker has exited, thread-local clean-up and all, before the libraries' own clean-up
  // runs at exit.
  h.pool->shutdown();
  g_main_loop_unref(h.loop);
  return 0;
}
