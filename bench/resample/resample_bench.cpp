// Resampling to 16 kHz beside libsoxr and beside the machine's multiply-add limit, like for like:
//
// - one core: ours on one thread against libsoxr (very high quality) on one thread, fed in
//   chunks of 64 Ki samples with one resampler per call, both writing into an output buffer
//   that is reused from round to round (no page faults on either side); and against the limit:
//   the time the machine's widest vector unit takes for the multiply-adds the path needs
//   (256 per output where positions repeat, 2 x 256 + 1 elsewhere), measured in the same round;
// - all cores: ours on every hardware thread against one core's time divided by the threads,
//   and against libsoxr on as many threads, each converting its share of the input; beside it,
//   the CPU time of all threads against one thread's, and the multiply-add loop on all threads
//   against its one-thread time divided by the threads, in the same round: what the machine
//   gives pure multiply-adds on all its cores at that moment;
// - fresh output: both sides writing into newly mapped memory of the same kind, every round;
// - outputs: ours on one thread and on all, and on each vector unit, bit for bit; the error of
//   both sides against the exact band-limited signal at each output's position, in dB.
//
// Every figure is the median over the rounds of the ratio to its reference taken in the same
// round (times: medians). Usage: vz_bench_resample [--quick]
// GCC 12's AVX-512 reductions start from a self-initialised "undefined" vector, which its own
// uninitialised-use check then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "bench_timing.hpp"
#include "vz/engine/resample.hpp"

namespace {

using namespace vz::bench;
using vz::engine::ResampleOptions;
using vz::engine::VectorUnit;

// ---- the multiply-add limit ----

// Twelve independent chains are enough to keep both FMA pipes of current cores busy. The factor
// is read from memory the compiler cannot see through, so no call is ever folded into another.
constexpr int kChains = 12;
volatile float g_factor = 0.999999f;

__attribute__((target("avx512f"), noinline)) float fma_avx512(long iters) {
  __m512 s[kChains];
  for (int i = 0; i < kChains; ++i) s[i] = _mm512_set1_ps(static_cast<float>(i) * 1e-3f);
  const __m512 a = _mm512_set1_ps(g_factor), b = _mm512_set1_ps(1e-7f);
  for (long k = 0; k < iters; ++k) {
#pragma GCC unroll 12
    for (int i = 0; i < kChains; ++i) s[i] = _mm512_fmadd_ps(s[i], a, b);
  }
  __m512 t = s[0];
  for (int i = 1; i < kChains; ++i) t = _mm512_add_ps(t, s[i]);
  return _mm512_reduce_add_ps(t);
}

__attribute__((target("avx2,fma"), noinline)) float fma_avx2(long iters) {
  __m256 s[kChains];
  for (int i = 0; i < kChains; ++i) s[i] = _mm256_set1_ps(static_cast<float>(i) * 1e-3f);
  const __m256 a = _mm256_set1_ps(g_factor), b = _mm256_set1_ps(1e-7f);
  for (long k = 0; k < iters; ++k) {
#pragma GCC unroll 12
    for (int i = 0; i < kChains; ++i) s[i] = _mm256_fmadd_ps(s[i], a, b);
  }
  __m256 t = s[0];
  for (int i = 1; i < kChains; ++i) t = _mm256_add_ps(t, s[i]);
  alignas(32) float r[8];
  _mm256_store_ps(r, t);
  return r[0] + r[7];
}

// Without fused multiply-adds: a multiply and an add each, four lanes.
__attribute__((noinline)) float fma_sse(long iters) {
  __m128 s[kChains];
  for (int i = 0; i < kChains; ++i) s[i] = _mm_set1_ps(static_cast<float>(i) * 1e-3f);
  const __m128 a = _mm_set1_ps(g_factor), b = _mm_set1_ps(1e-7f);
  for (long k = 0; k < iters; ++k) {
#pragma GCC unroll 12
    for (int i = 0; i < kChains; ++i) s[i] = _mm_add_ps(_mm_mul_ps(s[i], a), b);
  }
  __m128 t = s[0];
  for (int i = 1; i < kChains; ++i) t = _mm_add_ps(t, s[i]);
  return _mm_cvtss_f32(t);
}

struct Limit {
  const char* name;
  int lanes;
  float (*loop)(long);
};

Limit widest_limit() {
  if (__builtin_cpu_supports("avx512f")) return {"AVX-512, 16 lanes", 16, fma_avx512};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {"AVX2 + FMA, 8 lanes", 8, fma_avx2};
  return {"SSE, 4 lanes, no FMA", 4, fma_sse};
}

std::atomic<float> g_sink{0.0f};

// CPU time of the whole process (all its threads, ended ones too): unlike the wall clock, it
// does not grow while other work holds the cores, so it shows what the threads cost themselves.
double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Timed {
  double wall, cpu;
};

template <class F>
Timed timed(F&& f) {
  const double c0 = cpu_now();
  const double w = seconds(f);
  return {w, cpu_now() - c0};
}

// Runs `macs` multiply-adds on `threads` threads, which take them in pieces as they finish the
// last (as ours do), so that one thread held up by other work does not hold up the figure.
void run_limit(const Limit& limit, double macs, unsigned threads) {
  const long iters = static_cast<long>(macs / (kChains * limit.lanes)) + 1;
  if (threads == 1) {
    g_sink = g_sink + limit.loop(iters);
    return;
  }
  const long piece = std::max(1L, iters / (static_cast<long>(threads) * 16));
  std::atomic<long> next{0};
  auto work = [&] {
    for (long b = next.fetch_add(piece); b < iters; b = next.fetch_add(piece)) {
      g_sink = g_sink + limit.loop(std::min(piece, iters - b));
    }
  };
  std::vector<std::thread> ts;
  for (unsigned i = 1; i < threads; ++i) ts.emplace_back(work);
  work();
  for (auto& t : ts) t.join();
}

// ---- libsoxr, fed in chunks ----

constexpr std::size_t kChunk = 64 * 1024;

// Converts `in` into `out` (which has room for it all) with one resampler; the number written.
std::size_t soxr_chunked(std::span<const float> in, unsigned rate, float* out, std::size_t room) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_error_t e = nullptr;
  soxr_t s = soxr_create(rate, 16000, 1, &e, &io, &q, &rt);
  if (e) {
    std::fprintf(stderr, "soxr: %s\n", e);
    std::exit(1);
  }
  std::size_t pos = 0, done = 0;
  while (pos < in.size()) {
    std::size_t used = 0, made = 0;
    soxr_process(s, in.data() + pos, std::min(kChunk, in.size() - pos), &used, out + done, room - done, &made);
    pos += used;
    done += made;
  }
  std::size_t made = 0;
  soxr_process(s, nullptr, 0, nullptr, out + done, room - done, &made);
  soxr_delete(s);
  return done + made;
}

// Each thread converts its share of the input into its share of the output.
void soxr_threads(std::span<const float> in, unsigned rate, float* out, std::size_t room, unsigned threads) {
  std::vector<std::thread> ts;
  const std::size_t per = (in.size() + threads - 1) / threads;
  for (unsigned i = 0; i < threads; ++i) {
    const std::size_t b = std::min(in.size(), i * per), e = std::min(in.size(), b + per);
    const std::size_t ob = b * 16000 / rate;
    const std::size_t oroom = (i + 1 == threads ? room : (e * 16000 / rate + 1024)) - ob;
    ts.emplace_back([=] { soxr_chunked(in.subspan(b, e - b), rate, out + ob, std::min(oroom, room - ob)); });
  }
  for (auto& t : ts) t.join();
}

// ---- inputs and accuracy ----

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

constexpr double kPi = 3.14159265358979323846;
struct Tone {
  double hz, amplitude;
};
constexpr Tone kTones[] = {{220.0, 0.15}, {1000.0, 0.15}, {2500.0, 0.15}, {4500.0, 0.15}, {6500.0, 0.15}};

double signal_at(double position, unsigned rate) {
  double v = 0.0;
  for (const Tone& t : kTones) v += t.amplitude * std::sin(2.0 * kPi * t.hz * position / rate);
  return v;
}

// Error of `out` against the exact signal at each output's input position, relative to the
// signal, in dB; the first and last `edge` outputs (the filter's lead-in and tail) left out.
template <class Position>
double error_db(const float* out, std::size_t n, unsigned rate, Position position) {
  const std::size_t edge = 1000;
  double err = 0.0, sig = 0.0;
  for (std::size_t j = edge; j + edge < n; ++j) {
    const double want = signal_at(position(j), rate);
    err += (out[j] - want) * (out[j] - want);
    sig += want * want;
  }
  return 10.0 * std::log10(err / sig);
}

void accuracy(unsigned rate) {
  const std::size_t n = static_cast<std::size_t>(rate) * 10;
  std::vector<float> in(n);
  for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<float>(signal_at(static_cast<double>(i), rate));
  const double t = static_cast<double>(rate) / 16000.0;
  const auto ours = vz::engine::resample_to_target(in, rate).value();
  std::vector<float> sox(n * 16000 / rate + 4096);
  const std::size_t sn = soxr_chunked(in, rate, sox.data(), sox.size());
  // Ours: output j stands for input position (j+1)·t − 1 + 1/256; libsoxr takes out its delay,
  // so its output j stands for j·t.
  const double e_ours = error_db(ours.data(), ours.size(), rate, [t](std::size_t j) { return (j + 1) * t - 1 + 1.0 / 256; });
  const double e_sox = error_db(sox.data(), sn, rate, [t](std::size_t j) { return j * t; });
  std::printf("  error against the exact signal (tones 220 Hz to 6.5 kHz, 10 s at %u Hz): ours %.1f dB, libsoxr %.1f dB\n",
              rate, e_ours, e_sox);
}

bool same_bits(const float* a, const float* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

struct Row {
  unsigned rate;
  int seconds;
  int rounds;
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const Limit limit = widest_limit();
  std::printf("resampling to 16 kHz: ours beside libsoxr (very high quality, chunks of %zu, one resampler per call)\n",
              kChunk);
  std::printf("machine: %u hardware threads; limit measured with %s; load average at start: %s\n", threads,
              limit.name, load_average().c_str());
  std::printf("our vector unit: %s\n", vz::engine::vector_unit_name(vz::engine::available_vector_units().front()));

  std::vector<Row> rows = {{48000, 1, 41}, {48000, 60, 15}, {48000, 600, 9},
                           {44100, 1, 41}, {44100, 60, 15}, {44100, 600, 9}, {44101, 60, 7}};
  if (quick) rows = {{48000, 60, 5}, {44100, 60, 5}};

  std::printf("\n%-6s %4s %9s | %9s %9s %6s | %9s %6s | %9s %9s %6s %6s | %9s %9s %6s\n", "rate", "secs", "outputs",
              "ours[1]", "soxr[1]", "ratio", "limit[1]", "ratio", "ours[n]", "soxr[n]", "ratio", "n-eff", "fresh",
              "soxr fr.", "ratio");
  for (const Row& row : rows) {
    const auto in = noise(static_cast<std::size_t>(row.rate) * row.seconds, row.rate);
    const std::size_t count = vz::engine::resampled_length(in.size(), row.rate);
    const bool repeating = row.rate == 48000 || row.rate == 44100;
    const double macs = static_cast<double>(count) * (repeating ? 256.0 : 2.0 * 256.0 + 1.0);
    std::vector<float> out1(count), outn(count);
    const std::size_t room = in.size() * 16000 / row.rate + 8192;
    std::vector<float> sox_out1(room), sox_outn(room);

    Pair vs_soxr, vs_limit, vs_one, vs_soxr_n, vs_fresh;
    // All threads against one: CPU time (ours and the limit loop), and the limit loop's own
    // wall-clock scaling, which is what this machine's cores give pure multiply-adds; vs_machine
    // pairs our n-eff with the limit's in each round.
    Pair cpu_one, lim_one, lim_cpu, vs_machine;
    std::vector<double> on_cpu, o1_cpu, ln_cpu, l1_cpu;
    std::vector<double> t_ours1, t_sox1, t_lim1, t_limn, t_oursn, t_soxn, t_fresh, t_sox_fresh;
    for (int r = -1; r < row.rounds; ++r) {  // round -1 warms the buffers and is not counted
      const Timed o1 = timed([&] { (void)vz::engine::resample_into(in, row.rate, out1, ResampleOptions{1}); });
      const double ours1 = o1.wall;
      const double sox = seconds([&] { soxr_chunked(in, row.rate, sox_out1.data(), room); });
      const Timed l1 = timed([&] { run_limit(limit, macs, 1); });
      const double lim = l1.wall;
      const Timed on = timed([&] { (void)vz::engine::resample_into(in, row.rate, outn, ResampleOptions{threads}); });
      const double oursn = on.wall;
      const Timed ln = timed([&] { run_limit(limit, macs, threads); });
      const double soxn = seconds([&] { soxr_threads(in, row.rate, sox_outn.data(), room, threads); });
      double fresh = 0.0, sox_fresh = 0.0;
      if (row.seconds >= 60) {
        fresh = seconds([&] {
          auto o = vz::engine::resample_to_target(in, row.rate, ResampleOptions{threads});
          if (!o.ok()) std::exit(1);
        });
        sox_fresh = seconds([&] {
          vz::Samples fresh_out(room);
          soxr_threads(in, row.rate, fresh_out.data(), room, threads);
        });
      }
      if (r < 0) continue;
      t_ours1.push_back(ours1);
      t_sox1.push_back(sox);
      t_lim1.push_back(lim);
      t_oursn.push_back(oursn);
      t_soxn.push_back(soxn);
      vs_soxr.add(ours1, sox);
      vs_limit.add(ours1, lim);
      vs_one.add(oursn, ours1 / threads);
      cpu_one.add(on.cpu, o1.cpu);
      on_cpu.push_back(on.cpu);
      o1_cpu.push_back(o1.cpu);
      ln_cpu.push_back(ln.cpu);
      l1_cpu.push_back(l1.cpu);
      lim_one.add(ln.wall, l1.wall / threads);
      lim_cpu.add(ln.cpu, l1.cpu);
      vs_machine.add(oursn / (ours1 / threads), ln.wall / (l1.wall / threads));
      t_limn.push_back(ln.wall);
      vs_soxr_n.add(oursn, soxn);
      if (row.seconds >= 60) {
        t_fresh.push_back(fresh);
        t_sox_fresh.push_back(sox_fresh);
        vs_fresh.add(fresh, sox_fresh);
      }
    }
    auto ms = [](const std::vector<double>& v) { return median(v) * 1e3; };
    std::printf("%-6u %4d %9zu | %7.2fms %7.2fms %6.3f | %7.2fms %6.3f | %7.2fms %7.2fms %6.3f %6.3f |", row.rate,
                row.seconds, count, ms(t_ours1), ms(t_sox1), vs_soxr.ratio(), ms(t_lim1), vs_limit.ratio(),
                ms(t_oursn), ms(t_soxn), vs_soxr_n.ratio(), vs_one.ratio());
    if (row.seconds >= 60) {
      std::printf(" %7.2fms %7.2fms %6.3f\n", ms(t_fresh), ms(t_sox_fresh), vs_fresh.ratio());
    } else {
      std::printf("\n");
    }
    std::printf("  all threads against one: ours n-eff %.3f (%.3f..%.3f), CPU time %.3fx; limit loop n-eff %.3f "
                "(%.3f..%.3f), CPU time %.3fx; ours over the limit's n-eff %.3f (%.3f..%.3f); load %s\n",
                vs_one.ratio(), vs_one.ratio_min(), vs_one.ratio_max(), cpu_one.ratio(), lim_one.ratio(),
                lim_one.ratio_min(), lim_one.ratio_max(), lim_cpu.ratio(), vs_machine.ratio(), vs_machine.ratio_min(),
                vs_machine.ratio_max(), load_average().c_str());

    // The outputs: every thread count and vector unit gives the same bits.
    std::string agree = same_bits(out1.data(), outn.data(), count) ? "1 thread = all threads" : "THREADS DIFFER";
    for (VectorUnit unit : vz::engine::available_vector_units()) {
      if (unit == VectorUnit::Baseline && row.seconds > 60) continue;  // exact but slow: covered by the tests
      std::vector<float> other(count);
      (void)vz::engine::resample_into(in, row.rate, other, ResampleOptions{threads, unit});
      agree += std::string(same_bits(out1.data(), other.data(), count) ? ", = " : ", DIFFERS FROM ") +
               vz::engine::vector_unit_name(unit);
    }
    std::printf("  outputs, bit for bit: %s\n", agree.c_str());

    const std::string what = std::to_string(row.rate) + " Hz, " + std::to_string(row.seconds) + " s";
    if (repeating && row.seconds >= 60) {
      // The goals are for ten minutes; shorter rows are printed without them.
      const bool goal = row.seconds == 600;
      auto g = [goal](const char* text) { return goal ? std::string(text) : std::string(); };
      summary("resample " + what + ", 1 core, vs multiply-add limit", ms(t_ours1), "ms",
              std::string("limit (") + limit.name + ")", ms(t_lim1), vs_limit, g("<= 2.0"), vs_limit.ratio() <= 2.0);
      summary("resample " + what + ", 1 core, vs libsoxr", ms(t_ours1), "ms", "libsoxr VHQ, chunks, 1 core",
              ms(t_sox1), vs_soxr, g("<= 1.25"), vs_soxr.ratio() <= 1.25);
      summary("resample " + what + ", all cores, vs 1 core / " + std::to_string(threads), ms(t_oursn), "ms",
              "ours 1 core / " + std::to_string(threads) + " (load average " + load_average() + ")",
              ms(t_ours1) / threads, vs_one, g("<= 1.5"),
              vs_one.ratio() <= 1.5);
      summary("resample " + what + ", all cores, CPU time vs 1 core", median(on_cpu) * 1e3, "ms",
              "ours 1 core, CPU time", median(o1_cpu) * 1e3, cpu_one, "", false);
      summary("limit loop, all cores, vs 1 core / " + std::to_string(threads) + " (" + what + " of work)",
              ms(t_limn), "ms", "limit loop 1 core / " + std::to_string(threads), ms(t_lim1) / threads, lim_one, "",
              false);
      summary("limit loop, all cores, CPU time vs 1 core (" + what + " of work)", median(ln_cpu) * 1e3, "ms",
              "limit loop 1 core, CPU time", median(l1_cpu) * 1e3, lim_cpu, "", false);
      summary("resample " + what + ", all cores, vs 1 core / " + std::to_string(threads) + ", over the limit loop's",
              vs_machine.ratio(), "x",
              "limit loop all cores vs 1 core / " + std::to_string(threads) + " (load average " + load_average() + ")",
              lim_one.ratio(), vs_machine, "", false);
      summary("resample " + what + ", all cores, vs libsoxr", ms(t_oursn), "ms",
              "libsoxr, " + std::to_string(threads) + " threads, share each", ms(t_soxn), vs_soxr_n, "", false);
      summary("resample " + what + ", fresh output, all cores, vs libsoxr", ms(t_fresh), "ms",
              "libsoxr into fresh memory alike", ms(t_sox_fresh), vs_fresh, "", false);
    }
  }
  std::printf("\n");
  accuracy(48000);
  accuracy(44100);
  std::printf(
      "\nratio = ours / reference, per round, median over the rounds (below 1: ours is faster); n-eff = all-core time\n"
      "over one-core time / %u; limit = outputs x 256 multiply-adds where positions repeat (44100, 48000 Hz), x 513\n"
      "elsewhere (44101 Hz: two sub-filters and the step between), run on the widest vector unit; load average at\n"
      "end: %s\n",
      threads, load_average().c_str());
  return 0;
}
