#include "vz/engine/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

namespace vz::engine {
namespace {

constexpr int kTaps = 256;
constexpr int kHalf = kTaps / 2;
// Sub-filters between two neighbouring input positions.
constexpr int kPhases = 256;
constexpr float kCutoff = 0.95f;

// Output j stands for input position (j+1)·rate/16000 − 1 + 1/256. Kept as an exact fraction
// over kDen so that the integer part and the sub-filter never suffer rounding:
// numerator = (j+1)·rate·256 − 255·16000.
constexpr long long kDen = 256LL * TARGET_SAMPLE_RATE;
constexpr long long kLead = 255LL * TARGET_SAMPLE_RATE;

// Rates whose positions repeat within this many outputs get one ready interpolated filter per
// repeating position (44.1 kHz: 160, 48 kHz: 1, 11.025 kHz: 640).
constexpr long long kMaxPeriod = 1024;
// Outputs that share a filter are computed together, so each filter load serves them all.
constexpr int kBlock = 8;
// Below this many outputs per thread, starting a thread costs more than it saves.
constexpr std::size_t kOutputsPerThread = 16384;

struct Position {
  long long n;  // integer part
  int k;        // lower sub-filter
  long long rest;  // interpolation weight towards sub-filter k+1, in 1/16000
};

Position position_of(std::size_t j, std::uint32_t rate) {
  const long long num = static_cast<long long>(j + 1) * rate * kPhases - kLead;
  long long n = num / kDen;
  long long r = num % kDen;
  if (r < 0) {
    r += kDen;
    --n;
  }
  return Position{n, static_cast<int>(r / TARGET_SAMPLE_RATE), r % TARGET_SAMPLE_RATE};
}

float weight_of(const Position& p) {
  return static_cast<float>(p.rest) / static_cast<float>(TARGET_SAMPLE_RATE);
}

// Sub-filter k holds the taps for a position k/256 past an input index n, against the inputs
// n-127 .. n+128 (tap m weighs input n-127+m). Each row sums to 1. From one tap to the next
// every angle turns by a fixed step, so the sines and cosines come from rotations (in double,
// exact to far below the taps' f32 precision) rather than from a library call per tap; rows
// are built eight at a time so that their independent rotations overlap.
constexpr int kRowGroup = 8;

void build_rows(float cutoff, int k0, float* rows) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  const double fc = cutoff;
  // sin(pi·fc·x) for the sinc and cos(2·pi·u) for the window, u = (x + 128)/256 over [0, 1],
  // where x is the distance from the wanted position to the tap's input: one less per tap.
  const double step_s = kPi * fc, step_w = 2.0 * kPi / kTaps;
  const double cs = std::cos(step_s), ss = std::sin(step_s);
  const double cw = std::cos(step_w), sw = std::sin(step_w);
  double x0[kRowGroup], sin_s[kRowGroup], cos_s[kRowGroup], cos_w[kRowGroup], sin_w[kRowGroup];
  float sum[kRowGroup];
  for (int r = 0; r < kRowGroup; ++r) {
    x0[r] = static_cast<double>(k0 + r) / kPhases + (kHalf - 1);
    sin_s[r] = std::sin(kPi * fc * x0[r]);
    cos_s[r] = std::cos(kPi * fc * x0[r]);
    const double phi = 2.0 * kPi * (x0[r] + kHalf) / kTaps;
    cos_w[r] = std::cos(phi);
    sin_w[r] = std::sin(phi);
    sum[r] = 0.0f;
  }
  for (int m = 0; m < kTaps; ++m) {
    for (int r = 0; r < kRowGroup; ++r) {
      const double x = x0[r] - m;
      const double sinc = x == 0.0 ? fc : sin_s[r] / (kPi * x);
      const double c1 = cos_w[r];
      const double c2 = 2.0 * c1 * c1 - 1.0;
      const double c3 = c1 * (2.0 * c2 - 1.0);
      const double bh = a0 - a1 * c1 + a2 * c2 - a3 * c3;
      const float tap = static_cast<float>(sinc * bh * bh);
      rows[r * kTaps + m] = tap;
      sum[r] += tap;
      const double s_next = sin_s[r] * cs - cos_s[r] * ss;
      cos_s[r] = cos_s[r] * cs + sin_s[r] * ss;
      sin_s[r] = s_next;
      const double c_next = cos_w[r] * cw + sin_w[r] * sw;
      sin_w[r] = sin_w[r] * cw - cos_w[r] * sw;
      cos_w[r] = c_next;
    }
  }
  for (int r = 0; r < kRowGroup; ++r) {
    for (int m = 0; m < kTaps; ++m) rows[r * kTaps + m] /= sum[r];
  }
}

// The sub-filter table, built a group of rows at a time as the positions need them.
class Table {
 public:
  explicit Table(float cutoff)
      : cutoff_(cutoff),
        rows_(static_cast<std::size_t>(kPhases) * kTaps),
        built_(kPhases / kRowGroup, 0) {}

  const float* row(int k) {
    const int g = k / kRowGroup;
    if (!built_[g]) {
      float* group = rows_.data() + static_cast<std::size_t>(g) * kRowGroup * kTaps;
      build_rows(cutoff_, g * kRowGroup, group);
      built_[g] = 1;
    }
    return rows_.data() + static_cast<std::size_t>(k) * kTaps;
  }
  void build_all() {
    for (int k = 0; k < kPhases; k += kRowGroup) row(k);
  }
  const float* data() const { return rows_.data(); }

 private:
  float cutoff_;
  std::vector<float> rows_;
  std::vector<char> built_;
};

typedef float v8 __attribute__((vector_size(32)));

inline v8 load8(const float* p) {
  v8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float lanes_sum(v8 v) {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// R outputs that share one filter: out[r] = h · xs[r]. Each output has one accumulator, so its
// value is the same whatever R it was computed with.
template <int R>
inline void dot_shared(const float* h, const float* const* xs, float* out) {
  v8 acc[R];
  for (int r = 0; r < R; ++r) acc[r] = v8{};
  for (int m = 0; m < kTaps; m += 8) {
    const v8 hv = load8(h + m);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[r] += hv * load8(xs[r] + m);
  }
  for (int r = 0; r < R; ++r) out[r] = lanes_sum(acc[r]);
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
  const float* in;
  long long len;
  std::uint32_t rate;
  float* out;
  std::size_t count;
  // Repeating positions: one filter of 256 taps per position in the period, plus the weight
  // of input n+129, which only the positions between sub-filter 255 and the next input's
  // sub-filter 0 reach.
  long long period = 0;
  long long stride = 0;  // input values between two outputs one period apart
  const float* filters = nullptr;
  const float* extra = nullptr;
  // Otherwise: the whole table, two sub-filters per output.
  const float* table = nullptr;
};

// Inputs n-127 .. n+129 for one output, with silence outside the recording.
struct Window {
  float values[kTaps + 1];
  const float* fill(const Job& job, long long n) {
    const long long first = n - (kHalf - 1);
    if (first >= 0 && first + kTaps < job.len) return job.in + first;
    for (long long i = 0; i <= kTaps; ++i) {
      const long long idx = first + i;
      values[i] = (idx >= 0 && idx < job.len) ? job.in[idx] : 0.0f;
    }
    return values;
  }
};

template <int R>
inline void shared_outputs(const Job& job, const float* h, float e, const float* const* xs,
                           std::size_t j, std::size_t gap) {
  float y[R];
  dot_shared<R>(h, xs, y);
  if (e != 0.0f) {
    for (int r = 0; r < R; ++r) y[r] += e * xs[r][kTaps];
  }
  for (int r = 0; r < R; ++r) job.out[j + r * gap] = y[r];
}

// Blocks of period × kBlock outputs: for each position in the period, the kBlock outputs one
// period apart share its filter. Outputs past the end are skipped, and those whose filter
// reaches before the recording are computed alone over a window padded with silence.
__attribute__((target_clones("arch=x86-64-v3", "default")))
void run_periodic(const Job& job, std::size_t b_begin, std::size_t b_end) {
  const std::size_t period = static_cast<std::size_t>(job.period);
  Window win;
  for (std::size_t b = b_begin; b < b_end; ++b) {
    const std::size_t j0 = b * period * kBlock;
    for (std::size_t phase = 0; phase < period && j0 + phase < job.count; ++phase) {
      const std::size_t j = j0 + phase;
      const float* h = job.filters + phase * kTaps;
      const float e = job.extra[phase];
      const long long n = position_of(j, job.rate).n;
      const int r_end =
          static_cast<int>(std::min<std::size_t>(kBlock, (job.count - 1 - j) / period + 1));
      int r = 0;
      for (; r < r_end && n + r * job.stride < kHalf - 1; ++r) {
        const float* x = win.fill(job, n + r * job.stride);
        shared_outputs<1>(job, h, e, &x, j + r * period, period);
      }
      static_assert(kBlock == 8, "the cases below cover 1 to kBlock outputs");
      const float* xs[kBlock];
      for (int i = r; i < r_end; ++i) xs[i - r] = job.in + (n - (kHalf - 1) + i * job.stride);
      const std::size_t jr = j + r * period;
      switch (r_end - r) {
        case 8: shared_outputs<8>(job, h, e, xs, jr, period); break;
        case 7: shared_outputs<7>(job, h, e, xs, jr, period); break;
        case 6: shared_outputs<6>(job, h, e, xs, jr, period); break;
        case 5: shared_outputs<5>(job, h, e, xs, jr, period); break;
        case 4: shared_outputs<4>(job, h, e, xs, jr, period); break;
        case 3: shared_outputs<3>(job, h, e, xs, jr, period); break;
        case 2: shared_outputs<2>(job, h, e, xs, jr, period); break;
        case 1: shared_outputs<1>(job, h, e, xs, jr, period); break;
        default: break;
      }
    }
  }
}

__attribute__((target_clones("arch=x86-64-v3", "default")))
void run_general(const Job& job, std::size_t j_begin, std::size_t j_end) {
  Window win;
  for (std::size_t j = j_begin; j < j_end; ++j) {
    const Position p = position_of(j, job.rate);
    const float w = weight_of(p);
    const float* x = win.fill(job, p.n);
    const float* ha = job.table + static_cast<std::size_t>(p.k) * kTaps;
    if (w == 0.0f) {
      job.out[j] = dot(ha, x);
      continue;
    }
    float ya, yb;
    if (p.k + 1 < kPhases) {
      dot2(ha, x, ha + kTaps, x, ya, yb);
    } else {
      // The next sub-filter is the first one of the following input position.
      dot2(ha, x, job.table, x + 1, ya, yb);
    }
    job.out[j] = ya + w * (yb - ya);
  }
}

// Runs body(begin, end) over [0, count) split into at most `threads` ranges.
template <class F>
void split(std::size_t count, unsigned threads, F body) {
  if (threads <= 1 || count < 2) {
    body(std::size_t{0}, count);
    return;
  }
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  const std::size_t per = (count + threads - 1) / threads;
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (unsigned w = 1; w < threads; ++w) {
    const std::size_t b = std::min(count, w * per);
    const std::size_t e = std::min(count, b + per);
    if (b == e) break;
    try {
      workers.emplace_back([&body, b, e] { body(b, e); });
    } catch (const std::system_error&) {
      // No thread to be had: this one does the share itself.
      body(b, e);
    }
  }
  body(std::size_t{0}, std::min(count, per));
  for (auto& w : workers) w.join();
}

Result<std::vector<float>> resample(std::span<const float> mono, std::uint32_t sample_rate,
                                    unsigned max_threads) {
  if (sample_rate == TARGET_SAMPLE_RATE) return std::vector<float>(mono.begin(), mono.end());
  if (mono.empty()) return std::vector<float>{};
  if (sample_rate == 0) return err("resampler: the sample rate must be above zero");

  const double ratio = static_cast<double>(TARGET_SAMPLE_RATE) / sample_rate;
  const double t = static_cast<double>(sample_rate) / TARGET_SAMPLE_RATE;
  const double lead = 129.0 + std::ceil(t);
  const double n_in = static_cast<double>(mono.size());
  if (n_in <= lead) return std::vector<float>{};
  const std::size_t count = static_cast<std::size_t>(std::ceil((n_in - lead) / t));

  // Why the last output's taps stay inside the recording: count < (N − 129 − ceil t)/t + 1
  // (plus a rounding error far below 1/256), so its position is below
  // N − 130 − (ceil t − t) + 1/256 < N − 129, its integer part n is at most N − 130, and the
  // highest input any output reads, n + 129, is at most N − 1. Checked here all the same.
  VZ_CHECK(position_of(count - 1, sample_rate).n + kHalf + 1 < static_cast<long long>(mono.size()),
           "resampler: the last output would read past the recording");

  float cutoff = kCutoff;
  if (ratio < 1.0) cutoff *= static_cast<float>(ratio);
  Table table(cutoff);

  std::vector<float> out(count);
  Job job;
  job.in = mono.data();
  job.len = static_cast<long long>(mono.size());
  job.rate = sample_rate;
  job.out = out.data();
  job.count = count;

  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      max_threads == 0 ? hw : max_threads, std::max<std::size_t>(1, count / kOutputsPerThread)));

  const long long step = static_cast<long long>(sample_rate) * kPhases;
  const long long period = kDen / std::gcd(step, kDen);
  if (period > kMaxPeriod) {
    table.build_all();
    job.table = table.data();
    split(count, threads, [&job](std::size_t b, std::size_t e) { run_general(job, b, e); });
    return out;
  }

  // One filter per repeating position: the two nearest sub-filters interpolated ahead of time.
  std::vector<float> filters(static_cast<std::size_t>(period) * kTaps);
  std::vector<float> extra(static_cast<std::size_t>(period), 0.0f);
  for (long long ph = 0; ph < period; ++ph) {
    const Position p = position_of(static_cast<std::size_t>(ph), sample_rate);
    const float w = weight_of(p);
    float* h = filters.data() + ph * kTaps;
    const float* ha = table.row(p.k);
    if (w == 0.0f) {
      std::copy(ha, ha + kTaps, h);
    } else if (p.k + 1 < kPhases) {
      const float* hb = table.row(p.k + 1);
      for (int m = 0; m < kTaps; ++m) h[m] = ha[m] + w * (hb[m] - ha[m]);
    } else {
      // Sub-filter 0 of the next input position starts one input later.
      const float* hb = table.row(0);
      for (int m = 0; m < kTaps; ++m) h[m] = ha[m] + w * ((m > 0 ? hb[m - 1] : 0.0f) - ha[m]);
      extra[static_cast<std::size_t>(ph)] = w * hb[kTaps - 1];
    }
  }
  job.period = period;
  job.stride = period * sample_rate / TARGET_SAMPLE_RATE;
  job.filters = filters.data();
  job.extra = extra.data();

  const std::size_t block = static_cast<std::size_t>(period) * kBlock;
  const std::size_t blocks = (count + block - 1) / block;
  split(blocks, threads, [&job](std::size_t b, std::size_t e) { run_periodic(job, b, e); });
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
