// Ten minutes of audio (9.6 million samples) through the command bridge, both ways: the real
// shell (windows, schemes, access decision, bridge) with a command table of its own. The page
// asks for a stop_recording-sized answer and sends a transcribe_samples-sized request back; the
// same bytes copied once in memory are the reference. Prints one JSON line of figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "shell.hpp"
#include "vz/foundation/float_json.hpp"

namespace {

using namespace vz;

constexpr int kRounds = 3;

// The fastest of `n` runs: the copy reference at its best, with no cold cache in it.
template <class F>
double best_seconds(int n, F&& f) {
  double best = bench::seconds(f);
  for (int i = 1; i < n; ++i) best = std::min(best, bench::seconds(f));
  return best;
}

// Runs the measurement in the page once it has loaded, and reports through the bridge.
constexpr const char* kPageScript = R"JS(
window.addEventListener("load", async () => {
  // The main window's page measures; a widget that the interface opens does not.
  if (window.__VZ_LABEL__ !== "main") return;
  const call = async (cmd, body) => {
    const r = await fetch("vzipc://localhost/" + cmd, {method: "POST", headers: {"Content-Type": "application/json"}, body});
    const text = await r.text();
    if (!r.ok) throw new Error(cmd + ": " + text);
    return text;
  };
  const rounds = [];
  try {
    for (let i = 0; i < window.__vzBenchRounds; i++) {
      // The bytes alone first, then the same answer as the bridge reads it: as text.
      const tb = performance.now();
      const bytes = await (await fetch("vzipc://localhost/bench_samples", {method: "POST", body: "{}"})).arrayBuffer();
      const bytesMs = performance.now() - tb;
      const t0 = performance.now();
      const text = await call("bench_samples", "{}");
      const t1 = performance.now();
      const samples = JSON.parse(text);
      const t2 = performance.now();
      const body = JSON.stringify({samples, modelPath: "/none.bin"});
      const t3 = performance.now();
      const received = await call("bench_sink", body);
      const t4 = performance.now();
      rounds.push({bytesMs, bytesLength: bytes.byteLength, answerBytes: text.length, samples: samples.length, requestBytes: body.length,
                   received: JSON.parse(received), answerMs: t1 - t0, parseMs: t2 - t1,
                   stringifyMs: t3 - t2, requestMs: t4 - t3});
    }
    await call("bench_report", JSON.stringify({rounds}));
  } catch (e) {
    await call("bench_report", JSON.stringify({error: String(e)}));
  }
});
)JS";

class BenchPage final : public shell::Service {
 public:
  std::string_view name() const override { return "bench"; }
  const shell::ServiceCommands& commands() const override { return commands_; }  // none
  std::string page_script() const override {
    return "window.__vzBenchRounds = " + std::to_string(kRounds) + ";" + kPageScript;
  }
 private:
  shell::ServiceCommands commands_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 9'600'000;
  std::vector<float> samples(count);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (auto& s : samples) s = dist(rng);
  // Two answer texts per round, made beforehand: the figures are the bridge's, not the encoder's.
  auto answers = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 2 * kRounds; ++i) answers->push_back(encode_samples(samples));
  const std::string& text = answers->front();

  std::string copy(text.size(), '\0');
  const double copy_s = best_seconds(5, [&] { std::memcpy(copy.data(), text.data(), text.size()); });

  auto main_thread = std::make_shared<platform::GlibMainThread>();
  auto pool = std::make_shared<app::WorkerPool>();
  static shell::Shell sh(main_thread, pool, process_environment(), {});
  sh.add_service(std::make_shared<BenchPage>());
  const std::size_t answer_bytes = text.size();
  sh.set_command_table_factory([answers, pool, copy_s, answer_bytes](shell::Shell&) {
    app::CommandTable t(pool);
    auto next = std::make_shared<std::size_t>(0);
    t.add("bench_samples", app::RunsOn::MainThread, [answers, next](const app::Args&) -> Result<app::JsonText> {
      return std::move((*answers)[(*next)++ % answers->size()]);
    });
    t.add("bench_sink", app::RunsOn::Compute,
          [](const app::Args& args) -> Result<app::JsonText> { return std::to_string(args.text().size()); });
    t.add("bench_report", app::RunsOn::MainThread, [copy_s, answer_bytes](const app::Args& args) -> Result<app::JsonText> {
      const std::string_view page = args.text();
      std::printf("{\"copyMs\":%.3f,\"copiedBytes\":%zu,\"page\":%.*s}\n", copy_s * 1000, answer_bytes,
                  static_cast<int>(page.size()), page.data());
      std::fflush(stdout);
      std::_Exit(0);
    });
    return t;
  });
  auto context = config::generated_context();
  if (auto built = sh.build(std::move(context)); !built) {
    std::fprintf(stderr, "bridge bench: %s\n", built.error().c_str());
    return 1;
  }
  sh.run();
}
