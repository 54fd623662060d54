// Resampling speed beside libsoxr (very high quality, same ratio, one shot) and beside the
// arithmetic limit: the multiply-adds per output at the machine's peak rate, measured here.
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "vz/engine/resample.hpp"

namespace {

using vz::bench::best_seconds;

typedef float v8 __attribute__((vector_size(32)));

// Twelve independent chains of 8-wide multiply-adds: enough to fill the pipes on current cores.
__attribute__((target_clones("arch=x86-64-v3", "default"), noinline))
float fma_loop(long iters, float a, float b) {
  v8 s[12];
  for (int i = 0; i < 12; ++i) s[i] = v8{} + static_cast<float>(i) * 1e-3f;
  const v8 va = v8{} + a, vb = v8{} + b;
  for (long k = 0; k < iters; ++k) {
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) s[i] = s[i] * va + vb;
  }
  v8 t{};
  for (int i = 0; i < 12; ++i) t += s[i];
  float r = 0;
  for (int i = 0; i < 8; ++i) r += t[i];
  return r;
}

// Multiply-adds per second over `threads` threads.
double peak_fma_rate(unsigned threads) {
  const long iters = 20'000'000;
  std::atomic<float> sink{0};
  const double secs = best_seconds(3, [&] {
    std::vector<std::thread> ts;
    for (unsigned i = 0; i < threads; ++i)
      ts.emplace_back([&] { sink = sink + fma_loop(iters, 0.999999f, 1e-7f); });
    for (auto& t : ts) t.join();
  });
  return 12.0 * 8.0 * static_cast<double>(iters) * threads / secs;
}

std::vector<float> noise(std::size_t n) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

}  // namespace

int main() {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const double peak1 = peak_fma_rate(1);
  const double peakn = peak_fma_rate(hw);
  std::printf("peak multiply-add rate: %.2f G/s on 1 thread, %.2f G/s on %u threads\n", peak1 / 1e9,
              peakn / 1e9, hw);
  // Two sub-filters of 256 taps and one interpolation step per output.
  const double fma_per_output = 2.0 * 256.0 + 1.0;
  std::printf("%-7s %6s %10s | %9s %9s %9s | %9s %9s | %7s %7s %7s %7s\n", "rate", "secs",
              "outputs", "ours[1]", "ours[n]", "soxr", "limit[1]", "limit[n]", "1/soxr", "n/soxr",
              "1/lim1", "n/limn");
  struct Run {
    unsigned rate;
    int seconds;
  };
  // 44101 Hz never repeats its positions within a short span: the two-sub-filter path.
  const Run runs[] = {{44100, 1}, {44100, 60}, {44100, 600}, {48000, 1},
                      {48000, 60}, {48000, 600}, {44101, 60}};
  for (const Run& run : runs) {
    const unsigned rate = run.rate;
    const auto in = noise(static_cast<std::size_t>(rate) * run.seconds);
    const int reps = run.seconds == 1 ? 20 : run.seconds == 60 ? 5 : 2;
    std::size_t outputs = 0;
    const double ours1 = best_seconds(
        reps, [&] { outputs = vz::engine::resample_to_target(in, rate, 1).value().size(); });
    const double oursn =
        best_seconds(reps, [&] { outputs = vz::engine::resample_to_target(in, rate).value().size(); });
    std::vector<float> sox_out(in.size() * 16000 / rate + 1024);
    std::size_t sox_done = 0;
    const double sox = best_seconds(reps, [&] {
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
      const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
      std::size_t idone = 0;
      const soxr_error_t e = soxr_oneshot(rate, 16000, 1, in.data(), in.size(), &idone,
                                          sox_out.data(), sox_out.size(), &sox_done, &io, &q, &rt);
      if (e) std::fprintf(stderr, "soxr: %s\n", e);
    });
    const double lim1 = static_cast<double>(outputs) * fma_per_output / peak1;
    const double limn = static_cast<double>(outputs) * fma_per_output / peakn;
    std::printf(
        "%-7u %6d %10zu | %7.2fms %7.2fms %7.2fms | %7.2fms %7.2fms | %7.2f %7.2f %7.2f %7.2f\n",
        rate, run.seconds, outputs, ours1 * 1e3, oursn * 1e3, sox * 1e3, lim1 * 1e3, limn * 1e3,
        ours1 / sox, oursn / sox, ours1 / lim1, oursn / limn);
  }
  std::printf(
      "(best of several runs; ratios are time over reference, below 1 is faster; [n] uses all\n"
      " hardware threads; limit = outputs x (2 x 256 + 1) multiply-adds at the measured peak; at\n"
      " 44100 and 48000 Hz the resampler does 256 per output, one ready interpolated filter per\n"
      " repeating position; soxr: very high quality, one shot, one thread)\n");
  return 0;
}
