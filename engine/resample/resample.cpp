#include "vz/engine/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace vz::engine {
namespace {

constexpr int kTaps = 256;
constexpr int kHalf = kTaps / 2;
// Sub-filters between two neighbouring input positions.
constexpr int kPhases = 256;
constexpr double kPhaseStep = 1.0 / kPhases;
constexpr float kCutoff = 0.95f;

// Below this many outputs per thread, starting a thread costs more than it saves.
constexpr std::size_t kOutputsPerThread = 16384;

// Sub-filter k holds the taps for a position k/256 past an input index n, against the inputs
// n-127 .. n+128 (tap m weighs input n-127+m). Each row sums to 1.
std::vector<float> build_table(float cutoff) {
  constexpr float kPi = 3.14159265358979323846f;
  constexpr float a0 = 0.35875f, a1 = 0.48829f, a2 = 0.14128f, a3 = 0.01168f;
  std::vector<float> table(static_cast<std::size_t>(kPhases) * kTaps);
  for (int k = 0; k < kPhases; ++k) {
    float* row = table.data() + static_cast<std::size_t>(k) * kTaps;
    const float frac = static_cast<float>(k) / kPhases;
    float sum = 0.0f;
    for (int m = 0; m < kTaps; ++m) {
      // Distance from the wanted position to the input this tap weighs.
      const float x = frac + static_cast<float>(kHalf - 1 - m);
      const float sinc = x == 0.0f ? cutoff : std::sin(kPi * cutoff * x) / (kPi * x);
      // The window spans [-128, 128] around the wanted position.
      const float u = (x + static_cast<float>(kHalf)) / static_cast<float>(kTaps);
      const float bh = a0 - a1 * std::cos(2.0f * kPi * u) + a2 * std::cos(4.0f * kPi * u) -
                       a3 * std::cos(6.0f * kPi * u);
      row[m] = sinc * bh * bh;
      sum += row[m];
    }
    for (int m = 0; m < kTaps; ++m) row[m] /= sum;
  }
  return table;
}

typedef float v8 __attribute__((vector_size(32)));

inline v8 load8(const float* p) {
  v8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float lanes_sum(v8 v) {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// Four accumulators keep enough multiply-adds in flight to hide their latency.
inline float dot(const float* h, const float* x) {
  v8 s0{}, s1{}, s2{}, s3{};
  for (int m = 0; m < kTaps; m += 32) {
    s0 += load8(h + m) * load8(x + m);
    s1 += load8(h + m + 8) * load8(x + m + 8);
    s2 += load8(h + m + 16) * load8(x + m + 16);
    s3 += load8(h + m + 24) * load8(x + m + 24);
  }
  return lanes_sum((s0 + s1) + (s2 + s3));
}

// The two neighbouring sub-filters in one pass over the taps.
inline void dot2(const float* ha, const float* xa, const float* hb, const float* xb, float& ya,
                 float& yb) {
  v8 a0{}, a1{}, a2{}, a3{}, b0{}, b1{}, b2{}, b3{};
  for (int m = 0; m < kTaps; m += 32) {
    a0 += load8(ha + m) * load8(xa + m);
    b0 += load8(hb + m) * load8(xb + m);
    a1 += load8(ha + m + 8) * load8(xa + m + 8);
    b1 += load8(hb + m + 8) * load8(xb + m + 8);
    a2 += load8(ha + m + 16) * load8(xa + m + 16);
    b2 += load8(hb + m + 16) * load8(xb + m + 16);
    a3 += load8(ha + m + 24) * load8(xa + m + 24);
    b3 += load8(hb + m + 24) * load8(xb + m + 24);
  }
  ya = lanes_sum((a0 + a1) + (a2 + a3));
  yb = lanes_sum((b0 + b1) + (b2 + b3));
}

struct Job {
  const float* table;
  const float* in;
  std::size_t in_len;
  double t;
  float* out;
};

// Output j is the filtered signal at input position (j+1)·t − 1 + 1/256, interpolated linearly
// between the two nearest sub-filters.
inline float one_output(const Job& job, std::size_t j, const float* window_base, long long origin) {
  const double p = static_cast<double>(j + 1) * job.t - 1.0 + kPhaseStep;
  const double whole = std::floor(p);
  const long long n = static_cast<long long>(whole);
  // Both steps are exact in binary floating point, so 0 <= s < 256.
  const double s = (p - whole) * kPhases;
  const int k = static_cast<int>(s);
  const float w = static_cast<float>(s - k);
  // window_base stands for input index `origin`; the taps start at n-127.
  const float* x = window_base + (n - (kHalf - 1) - origin);
  const float* ha = job.table + static_cast<std::size_t>(k) * kTaps;
  if (w == 0.0f) return dot(ha, x);
  float ya, yb;
  if (k + 1 < kPhases) {
    dot2(ha, x, ha + kTaps, x, ya, yb);
  } else {
    // The next sub-filter is the first one of the following input position.
    dot2(ha, x, job.table, x + 1, ya, yb);
  }
  return ya + w * (yb - ya);
}

__attribute__((target_clones("arch=x86-64-v3", "default")))
void run_range(const Job& job, std::size_t j_begin, std::size_t j_end) {
  const long long len = static_cast<long long>(job.in_len);
  for (std::size_t j = j_begin; j < j_end; ++j) {
    const double p = static_cast<double>(j + 1) * job.t - 1.0 + kPhaseStep;
    const long long n = static_cast<long long>(std::floor(p));
    const long long first = n - (kHalf - 1);
    const long long last = n + kHalf + 1;  // the following position's sub-filter reaches here
    if (first >= 0 && last < len) {
      job.out[j] = one_output(job, j, job.in, 0);
    } else {
      // Near the start the filter reaches before the recording, where the signal is silence.
      float window[kTaps + 1];
      for (long long i = 0; i <= kTaps; ++i) {
        const long long idx = first + i;
        window[i] = (idx >= 0 && idx < len) ? job.in[idx] : 0.0f;
      }
      job.out[j] = one_output(job, j, window, first);
    }
  }
}

Result<std::vector<float>> resample(std::span<const float> mono, std::uint32_t sample_rate,
                                    unsigned max_threads) {
  if (sample_rate == TARGET_SAMPLE_RATE) return std::vector<float>(mono.begin(), mono.end());
  if (mono.empty()) return std::vector<float>{};
  if (sample_rate == 0) return err("resampler: the sample rate must be above zero");

  const double ratio = static_cast<double>(TARGET_SAMPLE_RATE) / sample_rate;
  const double t = static_cast<double>(sample_rate) / TARGET_SAMPLE_RATE;
  const double ceil_t = std::ceil(t);
  const double n_in = static_cast<double>(mono.size());
  const double lead = 129.0 + ceil_t;
  if (n_in <= lead) return std::vector<float>{};
  const std::size_t count = static_cast<std::size_t>(std::ceil((n_in - lead) / t));

  // Why the last output's taps stay inside the recording: count < (N − 129 − ceil t)/t + 1
  // (plus a rounding error far below 1/256), so its position is below
  // N − 130 − (ceil t − t) + 1/256 < N − 129, its integer part n is at most N − 130, and the
  // highest input the two sub-filters read, n + 129, is at most N − 1. Checked here all the same.
  {
    const double p_last = static_cast<double>(count) * t - 1.0 + kPhaseStep;
    const long long n_last = static_cast<long long>(std::floor(p_last));
    VZ_CHECK(n_last + kHalf + 1 < static_cast<long long>(mono.size()),
             "resampler: the last output would read past the recording");
  }

  float cutoff = kCutoff;
  if (ratio < 1.0) cutoff *= static_cast<float>(ratio);
  const std::vector<float> table = build_table(cutoff);

  std::vector<float> out(count);
  const Job job{table.data(), mono.data(), mono.size(), t, out.data()};

  unsigned threads = max_threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : max_threads;
  threads = static_cast<unsigned>(
      std::min<std::size_t>(threads, std::max<std::size_t>(1, count / kOutputsPerThread)));
  if (threads <= 1) {
    run_range(job, 0, count);
  } else {
    const std::size_t per = (count + threads - 1) / threads;
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (unsigned w = 1; w < threads; ++w) {
      const std::size_t b = std::min(count, w * per);
      const std::size_t e = std::min(count, b + per);
      try {
        workers.emplace_back([&job, b, e] { run_range(job, b, e); });
      } catch (const std::system_error&) {
        // No thread to be had: this one does the share itself.
        run_range(job, b, e);
      }
    }
    run_range(job, 0, std::min(count, per));
    for (auto& w : workers) w.join();
  }
  return out;
}

}  // namespace

Result<std::vector<float>> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate) {
  return resample(mono, sample_rate, 0);
}

Result<std::vector<float>> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate,
                                              unsigned max_threads) {
  return resample(mono, sample_rate, max_threads);
}

}  // namespace vz::engine
