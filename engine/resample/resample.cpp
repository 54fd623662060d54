#include "vz/engine/resample.hpp"

// GCC 12's AVX-512 shuffles start from a self-initialised "undefined" vector, which its own
// uninitialised-use check then reports; the check stays on for this file's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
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
// Below this many outputs per thread, starting a thread costs more than it saves.
constexpr std::size_t kOutputsPerThread = 16384;

// Every dot product is summed the same way on every vector unit, so that all of them give the
// same bits: tap m is added into partial sum m mod 16 by a fused multiply-add, in rising order
// of m, and the 16 partial sums are added pairwise (i with i+8, then i with i+4, i+2, i+1).
// A window of up to 257 taps at any alignment spans 17 aligned blocks of 16 values.
constexpr int kLanes = 16;
constexpr int kBlocks = kTaps / kLanes + 1;
// Outputs that share one filter are computed together, so that each load of the filter serves
// them all.
constexpr int kShared = 16;
// Filters and windows are stored with this many values of room before them, so that the
// aligned block that holds their first value lies inside the same allocation.
constexpr int kPad = kLanes;
constexpr int kFilterStride = kPad + kBlocks * kLanes;  // 288
// Where the vector unit has registers enough, neighbouring positions are computed together
// too: their windows overlap, so each block of input loaded serves every one of them.
constexpr int kGridPositions = 4;
constexpr int kGridWindows = kShared / kGridPositions;
// How many blocks past its window each window of the grid is read ahead.
constexpr int kReadAhead = 4;

struct Position {
  long long n;     // integer part
  int k;           // lower sub-filter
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

void build_rows(float cutoff, int k0, float* rows, std::size_t stride) {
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
      rows[r * stride + m] = tap;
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
    for (int m = 0; m < kTaps; ++m) rows[r * stride + m] /= sum[r];
  }
}

// The sub-filter table, built a group of rows at a time (groups are independent, so threads
// may build different ones at once). Rows lie kTaps apart after kPad values of room.
class Table {
 public:
  static constexpr int kGroups = kPhases / kRowGroup;

  // Left unset but for the room: only the groups a rate needs are ever written (and their
  // pages touched), by the threads that build them.
  explicit Table(float cutoff) : cutoff_(cutoff), values_(new float[kValues]) {
    std::fill(values_.get(), values_.get() + kPad, 0.0f);
    std::fill(values_.get() + kValues - kPad, values_.get() + kValues, 0.0f);
  }

  void build_group(int g) {
    build_rows(cutoff_, g * kRowGroup, rows() + static_cast<std::size_t>(g) * kRowGroup * kTaps, kTaps);
  }
  const float* row(int k) const { return values_.get() + kPad + static_cast<std::size_t>(k) * kTaps; }

 private:
  static constexpr std::size_t kValues = static_cast<std::size_t>(kPhases) * kTaps + 2 * kPad;
  float* rows() { return values_.get() + kPad; }
  float cutoff_;
  std::unique_ptr<float[]> values_;
};

// ---- the dot products, one implementation per vector unit ----

// One window against one filter: taps 256, or 257 when `extra` (the weight of input n+129,
// which only positions between sub-filter 255 and the next input's sub-filter 0 reach).
struct Dot {
  const float* h;
  const float* x;
  bool extra;
};

// Outputs that share a filter: out[r] = h · xs[r] for r < count (count ≤ kShared). The windows
// all lie at the same offset from a 64-byte boundary.
using SharedFn = void (*)(const float* h, bool extra, const float* const* xs, int count, float* out);
// Independent dot products, count ≤ kShared.
using DotsFn = void (*)(const Dot* dots, int count, float* out);

// Four neighbouring positions, each with its own filter, times sixteen windows each; see
// grid_avx512. Position i of window w is written to out[w·out_stride + i].
struct Grid {
  const float* h[kGridPositions];
  unsigned offset[kGridPositions];  // of each position's windows from a 64-byte boundary
  bool extra[kGridPositions];
  int same_block;                   // positions whose windows start in the first one's block
  const float* x[kShared];          // the blocks that hold the first position's windows
  float* out;
  std::size_t out_stride;
};
using GridFn = void (*)(const Grid& grid);

struct Kernels {
  SharedFn shared;
  DotsFn dots;
  GridFn grid;  // nullptr: the unit computes positions one at a time
};

float add_tree(const float* r) {
  float s8[8], s4[4], s2[2];
  for (int i = 0; i < 8; ++i) s8[i] = r[i] + r[i + 8];
  for (int i = 0; i < 4; ++i) s4[i] = s8[i] + s8[i + 4];
  for (int i = 0; i < 2; ++i) s2[i] = s4[i] + s4[i + 2];
  return s2[0] + s2[1];
}

// a·b + c rounded once, as the fused instruction does, for processors without it. The product
// of two floats is exact in double; the sum is rounded to double towards an odd last bit
// (which double then rounds to float correctly, since double has more than twice float's
// precision plus two bits); the rounding error comes from Knuth's two-sum.
inline float fused_multiply_add(float a, float b, float c) {
  const double p = static_cast<double>(a) * static_cast<double>(b);
  const double cd = c;
  double s = p + cd;
  const double bb = s - p;
  const double e = (p - (s - bb)) + (cd - bb);
  if (e != 0.0 && std::isfinite(s)) {
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    if ((bits & 1) == 0) {
      // The exact sum lies past s on the side of e: take the odd neighbour there. s is not
      // zero: a nonzero sum of float products is far above double's smallest value.
      bits += ((e > 0.0) == (s > 0.0)) ? 1 : static_cast<std::uint64_t>(-1);
      std::memcpy(&s, &bits, sizeof bits);
    }
  }
  return static_cast<float>(s);
}

// The same for two lanes at once with SSE2 (every x86-64 has it), without branches: the
// rounding to odd is the sum rounded towards zero (one step back when it overshot) with its last
// bit set when it was inexact. Not-finite sums are left as they are.
inline __m128 fused_multiply_add2(__m128 a, __m128 b, __m128 c) {
  const __m128d p = _mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b));
  const __m128d cd = _mm_cvtps_pd(c);
  const __m128d s = _mm_add_pd(p, cd);
  const __m128d bb = _mm_sub_pd(s, p);
  const __m128d e = _mm_add_pd(_mm_sub_pd(p, _mm_sub_pd(s, bb)), _mm_sub_pd(cd, bb));
  const __m128d zero = _mm_setzero_pd();
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), s);
  const __m128d inexact =
      _mm_and_pd(_mm_cmpneq_pd(e, zero), _mm_cmplt_pd(magnitude, _mm_set1_pd(std::numeric_limits<double>::infinity())));
  // e·s cannot underflow: both are far above double's smallest value when e is not zero.
  const __m128d overshot = _mm_and_pd(inexact, _mm_cmplt_pd(_mm_mul_pd(e, s), zero));
  __m128i bits = _mm_add_epi64(_mm_castpd_si128(s), _mm_castpd_si128(overshot));  // -1 where it overshot
  bits = _mm_or_si128(bits, _mm_and_si128(_mm_castpd_si128(inexact), _mm_set1_epi64x(1)));
  return _mm_cvtpd_ps(_mm_castsi128_pd(bits));
}

// Dot products of up to four windows with their filters, side by side so that their long
// chains of exact multiply-adds overlap. Tap m goes to lane m mod 16, block after block.
void dots_baseline_4(const float* const* h, const float* const* x, const bool* extra, int count, float* out) {
  constexpr int kPairs = kLanes / 2;
  __m128 r2[4][kPairs];
  for (auto& d : r2) {
    for (auto& v : d) v = _mm_setzero_ps();
  }
  for (int k = 0; k < kTaps / kLanes; ++k) {
    for (int d = 0; d < count; ++d) {
      for (int i = 0; i < kLanes / 4; ++i) {
        const __m128 hv = _mm_loadu_ps(h[d] + k * kLanes + 4 * i);
        const __m128 xv = _mm_loadu_ps(x[d] + k * kLanes + 4 * i);
        r2[d][2 * i] = fused_multiply_add2(hv, xv, r2[d][2 * i]);
        r2[d][2 * i + 1] = fused_multiply_add2(_mm_movehl_ps(hv, hv), _mm_movehl_ps(xv, xv), r2[d][2 * i + 1]);
      }
    }
  }
  for (int d = 0; d < count; ++d) {
    float r[kLanes];
    for (int i = 0; i < kPairs; ++i) _mm_storel_pi(reinterpret_cast<__m64*>(r + 2 * i), r2[d][i]);
    if (extra[d]) r[0] = fused_multiply_add(h[d][kTaps], x[d][kTaps], r[0]);
    out[d] = add_tree(r);
  }
}

void shared_baseline(const float* h, bool extra, const float* const* xs, int count, float* out) {
  const float* hs[4] = {h, h, h, h};
  const bool ex[4] = {extra, extra, extra, extra};
  for (int r = 0; r < count; r += 4) dots_baseline_4(hs, xs + r, ex, std::min(4, count - r), out + r);
}

void dots_baseline(const Dot* d, int count, float* out) {
  for (int r = 0; r < count; r += 4) {
    const int n = std::min(4, count - r);
    const float* hs[4];
    const float* xs[4];
    bool ex[4];
    for (int i = 0; i < n; ++i) {
      hs[i] = d[r + i].h;
      xs[i] = d[r + i].x;
      ex[i] = d[r + i].extra;
    }
    dots_baseline_4(hs, xs, ex, n, out + r);
  }
}

// The vector units read the aligned blocks that hold a window: a window starting `a` values
// past a 64-byte boundary puts tap m in lane (m + a) mod 16. The first block leaves out the
// lanes below a and the last keeps only those below a (and lane a for tap 256), so that each
// lane adds the taps of one residue in rising order, starting from zero. The pairwise sums
// pair residues i and i+8, then i+4, i+2, i+1, whatever a is: every alignment, and the
// baseline's, gives the same bits.
inline unsigned offset_in_block(const float* p) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) / sizeof(float)) % kLanes;
}

#define VZ_AVX512 __attribute__((target("avx512f,avx2,fma")))
#define VZ_AVX2 __attribute__((target("avx2,fma")))

// A hint only: it never faults, so it may name memory past the end of the input.
VZ_AVX512 inline void read_ahead(const float* window) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(window) + (kBlocks + kReadAhead) * kLanes * sizeof(float);
  _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
}

// 16 vectors of partial sums, one per output, to one vector of totals: output r in lane
// 4·(r mod 4) + r/4.
VZ_AVX512 inline __m512 totals_avx512(const __m512* acc) {
  __m512 t1[8], t2[4], t3[2];
  for (int i = 0; i < 8; ++i) {
    // Lanes i and i+8 of two outputs, side by side.
    t1[i] = _mm512_add_ps(_mm512_shuffle_f32x4(acc[2 * i], acc[2 * i + 1], 0x44),
                          _mm512_shuffle_f32x4(acc[2 * i], acc[2 * i + 1], 0xEE));
  }
  for (int i = 0; i < 4; ++i) {
    // Then i and i+4: each 128-bit block holds one output.
    t2[i] = _mm512_add_ps(_mm512_shuffle_f32x4(t1[2 * i], t1[2 * i + 1], 0x88),
                          _mm512_shuffle_f32x4(t1[2 * i], t1[2 * i + 1], 0xDD));
  }
  for (int i = 0; i < 2; ++i) {
    const __m512d p = _mm512_castps_pd(t2[2 * i]), q = _mm512_castps_pd(t2[2 * i + 1]);
    t3[i] = _mm512_add_ps(_mm512_castpd_ps(_mm512_unpacklo_pd(p, q)), _mm512_castpd_ps(_mm512_unpackhi_pd(p, q)));
  }
  return _mm512_add_ps(_mm512_shuffle_ps(t3[0], t3[1], 0x88), _mm512_shuffle_ps(t3[0], t3[1], 0xDD));
}

VZ_AVX512 inline void store_totals_avx512(const __m512* acc, int count, float* out) {
  alignas(64) float t[kLanes];
  _mm512_store_ps(t, totals_avx512(acc));
  for (int r = 0; r < count; ++r) out[r] = t[4 * (r % 4) + r / 4];
}

VZ_AVX512 void shared_avx512(const float* h, bool extra, const float* const* xs, int count, float* out) {
  const unsigned a = offset_in_block(xs[0]);
  const __mmask16 first = static_cast<__mmask16>(0xFFFFu << a);
  const __mmask16 last = static_cast<__mmask16>(((1u << a) - 1) | (extra ? 1u << a : 0u));
  const float* hb = h - a;
  const float* xb[kShared];
  for (int r = 0; r < kShared; ++r) xb[r] = (r < count ? xs[r] : xs[0]) - a;
  __m512 acc[kShared];
  {
    const __m512 hv = _mm512_maskz_loadu_ps(first, hb);
#pragma GCC unroll 16
    for (int r = 0; r < kShared; ++r) {
      acc[r] = _mm512_mask3_fmadd_ps(hv, _mm512_maskz_load_ps(first, xb[r]), _mm512_setzero_ps(), first);
    }
  }
#pragma GCC unroll 15
  for (int k = 1; k < kBlocks - 1; ++k) {
    const __m512 hv = _mm512_loadu_ps(hb + k * kLanes);
#pragma GCC unroll 16
    for (int r = 0; r < kShared; ++r) acc[r] = _mm512_fmadd_ps(hv, _mm512_load_ps(xb[r] + k * kLanes), acc[r]);
  }
  {
    const __m512 hv = _mm512_maskz_loadu_ps(last, hb + kTaps);
#pragma GCC unroll 16
    for (int r = 0; r < kShared; ++r) {
      acc[r] = _mm512_mask3_fmadd_ps(hv, _mm512_maskz_load_ps(last, xb[r] + kTaps), acc[r], last);
    }
  }
  store_totals_avx512(acc, count, out);
}

VZ_AVX512 inline __m512 chain_avx512(const Dot& d) {
  const unsigned a = offset_in_block(d.x);
  const __mmask16 first = static_cast<__mmask16>(0xFFFFu << a);
  const __mmask16 last = static_cast<__mmask16>(((1u << a) - 1) | (d.extra ? 1u << a : 0u));
  const float* hb = d.h - a;
  const float* xb = d.x - a;
  __m512 acc = _mm512_mask3_fmadd_ps(_mm512_maskz_loadu_ps(first, hb), _mm512_maskz_load_ps(first, xb),
                                     _mm512_setzero_ps(), first);
  for (int k = 1; k < kBlocks - 1; ++k) {
    acc = _mm512_fmadd_ps(_mm512_loadu_ps(hb + k * kLanes), _mm512_load_ps(xb + k * kLanes), acc);
  }
  return _mm512_mask3_fmadd_ps(_mm512_maskz_loadu_ps(last, hb + kTaps), _mm512_maskz_load_ps(last, xb + kTaps), acc,
                               last);
}

VZ_AVX512 void dots_avx512(const Dot* d, int count, float* out) {
  __m512 acc[kShared];
  for (int r = 0; r < kShared; ++r) acc[r] = r < count ? chain_avx512(d[r]) : _mm512_setzero_ps();
  store_totals_avx512(acc, count, out);
}

// Positions q..q+3 (their own filters and offsets) times sixteen windows each, one group apart,
// four windows at a time: the windows of neighbouring positions start at most a block apart, so
// one pass over the blocks of the first position's windows, and one more, feeds sixteen sums;
// each load of a block of input serves four filters and each load of a filter four windows.
// Filters that do not lie on a 64-byte boundary after their offset are first copied to one, so
// the passes load them whole. Each sum still takes its taps in rising order with the same masks
// at its first and last block as shared_avx512.
template <int S>
VZ_AVX512 void grid_avx512_from(const Grid& grid) {
  __mmask16 first[kGridPositions], last[kGridPositions];
  const float* hb[kGridPositions];
  alignas(64) float copies[kGridPositions][kBlocks * kLanes];
  for (int i = 0; i < kGridPositions; ++i) {
    first[i] = static_cast<__mmask16>(0xFFFFu << grid.offset[i]);
    last[i] = static_cast<__mmask16>(((1u << grid.offset[i]) - 1) | (grid.extra[i] ? 1u << grid.offset[i] : 0u));
    hb[i] = grid.h[i] - grid.offset[i];
    if (reinterpret_cast<std::uintptr_t>(hb[i]) % 64 != 0) {
      float* c = copies[i];
      _mm512_store_ps(c, _mm512_maskz_loadu_ps(first[i], hb[i]));
      for (int k = 1; k < kBlocks - 1; ++k) _mm512_store_ps(c + k * kLanes, _mm512_loadu_ps(hb[i] + k * kLanes));
      _mm512_store_ps(c + kTaps, _mm512_maskz_loadu_ps(last[i], hb[i] + kTaps));
      hb[i] = c;
    }
  }
  constexpr int kSteps = S == kGridPositions ? kBlocks : kBlocks + 1;
  for (int pass = 0; pass < kShared / kGridWindows; ++pass) {
    const float* x0 = grid.x[kGridWindows * pass];
    const float* x1 = grid.x[kGridWindows * pass + 1];
    const float* x2 = grid.x[kGridWindows * pass + 2];
    const float* x3 = grid.x[kGridWindows * pass + 3];
    // The next positions' windows reach a little further: where the windows lie far apart, each
    // is a stream of its own, and is read ahead of its leading edge.
    read_ahead(x0);
    read_ahead(x1);
    read_ahead(x2);
    read_ahead(x3);
    __m512 acc[kShared];
    for (int t = 0; t < kShared; ++t) acc[t] = _mm512_setzero_ps();
#pragma GCC unroll 18
    for (int v = 0; v < kSteps; ++v) {
      const __m512 xv[kGridWindows] = {_mm512_load_ps(x0 + v * kLanes), _mm512_load_ps(x1 + v * kLanes),
                                       _mm512_load_ps(x2 + v * kLanes), _mm512_load_ps(x3 + v * kLanes)};
#pragma GCC unroll 4
      for (int i = 0; i < kGridPositions; ++i) {
        const int k = v - (i < S ? 0 : 1);
        if (k < 0 || k >= kBlocks) continue;
        const __m512 h = _mm512_load_ps(hb[i] + k * kLanes);
        if (k == 0 || k == kBlocks - 1) {
          const __mmask16 m = k == 0 ? first[i] : last[i];
#pragma GCC unroll 4
          for (int r = 0; r < kGridWindows; ++r) acc[4 * i + r] = _mm512_mask3_fmadd_ps(h, xv[r], acc[4 * i + r], m);
        } else {
#pragma GCC unroll 4
          for (int r = 0; r < kGridWindows; ++r) acc[4 * i + r] = _mm512_fmadd_ps(h, xv[r], acc[4 * i + r]);
        }
      }
    }
    // Sum 4i + r lands in lane 4r + i: the four positions of window 4·pass + r side by side.
    const __m512 totals = totals_avx512(acc);
    float* out = grid.out + static_cast<std::size_t>(kGridWindows * pass) * grid.out_stride;
    _mm_storeu_ps(out, _mm512_extractf32x4_ps(totals, 0));
    _mm_storeu_ps(out + grid.out_stride, _mm512_extractf32x4_ps(totals, 1));
    _mm_storeu_ps(out + 2 * grid.out_stride, _mm512_extractf32x4_ps(totals, 2));
    _mm_storeu_ps(out + 3 * grid.out_stride, _mm512_extractf32x4_ps(totals, 3));
  }
}

VZ_AVX512 void grid_avx512(const Grid& grid) {
  switch (grid.same_block) {
    case 1: grid_avx512_from<1>(grid); break;
    case 2: grid_avx512_from<2>(grid); break;
    case 3: grid_avx512_from<3>(grid); break;
    default: grid_avx512_from<4>(grid); break;
  }
}

// Eight lanes at a time: lanes 0-7 of each block, then lanes 8-15.
VZ_AVX2 inline __m256i lanes_from(unsigned lo, int half) {
  // Lanes of this half whose index (0-15) is at least lo, as a mask.
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i at = _mm256_add_epi32(index, _mm256_set1_epi32(8 * half));
  return _mm256_cmpgt_epi32(at, _mm256_set1_epi32(static_cast<int>(lo) - 1));
}

VZ_AVX2 inline __m256i lanes_below(unsigned hi, int half) {
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i at = _mm256_add_epi32(index, _mm256_set1_epi32(8 * half));
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(hi)), at);
}

VZ_AVX2 inline float total_avx2(__m256 lo, __m256 hi) {
  const __m256 s8 = _mm256_add_ps(lo, hi);
  const __m128 s4 = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
  const __m128 s2 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
  return _mm_cvtss_f32(_mm_add_ss(s2, _mm_shuffle_ps(s2, s2, 1)));
}

VZ_AVX2 void shared_avx2(const float* h, bool extra, const float* const* xs, int count, float* out) {
  const unsigned a = offset_in_block(xs[0]);
  const float* hb = h - a;
  __m256 halves[2][kShared];
  for (int half = 0; half < 2; ++half) {
    const __m256i first = lanes_from(a, half);
    const __m256i last = lanes_below(a + (extra ? 1 : 0), half);
    const int at = 8 * half;
    for (int g = 0; g < count; g += 8) {
      const int n = std::min(8, count - g);
      const float* xb[8];
      for (int r = 0; r < 8; ++r) xb[r] = (r < n ? xs[g + r] : xs[g]) - a + at;
      __m256 acc[8];
      {
        // Left-out lanes load as zero and stay zero: 0·0 + 0.
        const __m256 hv = _mm256_maskload_ps(hb + at, first);
        for (int r = 0; r < 8; ++r) acc[r] = _mm256_fmadd_ps(hv, _mm256_maskload_ps(xb[r], first), _mm256_setzero_ps());
      }
      for (int k = 1; k < kBlocks - 1; ++k) {
        const __m256 hv = _mm256_loadu_ps(hb + at + k * kLanes);
        for (int r = 0; r < 8; ++r) acc[r] = _mm256_fmadd_ps(hv, _mm256_load_ps(xb[r] + k * kLanes), acc[r]);
      }
      {
        // Left-out lanes keep their sums untouched.
        const __m256 hv = _mm256_maskload_ps(hb + at + kTaps, last);
        const __m256 keep = _mm256_castsi256_ps(last);
        for (int r = 0; r < 8; ++r) {
          const __m256 t = _mm256_fmadd_ps(hv, _mm256_maskload_ps(xb[r] + kTaps, last), acc[r]);
          acc[r] = _mm256_blendv_ps(acc[r], t, keep);
        }
      }
      for (int r = 0; r < n; ++r) halves[half][g + r] = acc[r];
    }
  }
  for (int r = 0; r < count; ++r) out[r] = total_avx2(halves[0][r], halves[1][r]);
}

VZ_AVX2 void dots_avx2(const Dot* d, int count, float* out) {
  for (int r = 0; r < count; ++r) {
    const unsigned a = offset_in_block(d[r].x);
    const float* hb = d[r].h - a;
    const float* xb = d[r].x - a;
    __m256 sums[2];
    for (int half = 0; half < 2; ++half) {
      const int at = 8 * half;
      const __m256i first = lanes_from(a, half);
      const __m256i last = lanes_below(a + (d[r].extra ? 1 : 0), half);
      __m256 acc = _mm256_fmadd_ps(_mm256_maskload_ps(hb + at, first), _mm256_maskload_ps(xb + at, first),
                                   _mm256_setzero_ps());
      for (int k = 1; k < kBlocks - 1; ++k) {
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(hb + at + k * kLanes), _mm256_load_ps(xb + at + k * kLanes), acc);
      }
      const __m256 t = _mm256_fmadd_ps(_mm256_maskload_ps(hb + at + kTaps, last),
                                       _mm256_maskload_ps(xb + at + kTaps, last), acc);
      sums[half] = _mm256_blendv_ps(acc, t, _mm256_castsi256_ps(last));
    }
    out[r] = total_avx2(sums[0], sums[1]);
  }
}

bool has_avx512() { return __builtin_cpu_supports("avx512f"); }
bool has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

VectorUnit widest() {
  if (has_avx512()) return VectorUnit::Avx512;
  if (has_avx2()) return VectorUnit::Avx2;
  return VectorUnit::Baseline;
}

Result<Kernels> kernels_for(VectorUnit unit) {
  if (unit == VectorUnit::Widest) unit = widest();
  switch (unit) {
    case VectorUnit::Avx512:
      if (!has_avx512()) break;
      return Kernels{shared_avx512, dots_avx512, grid_avx512};
    case VectorUnit::Avx2:
      if (!has_avx2()) break;
      return Kernels{shared_avx2, dots_avx2, nullptr};
    case VectorUnit::Baseline:
      return Kernels{shared_baseline, dots_baseline, nullptr};
    case VectorUnit::Widest:
      break;
  }
  return err(std::string("resampler: this processor has no ") + vector_unit_name(unit));
}

// ---- the two ways through the outputs ----

// What every block of the repeating path repeats for position q of the group.
struct GroupPosition {
  const float* h;     // its filter
  bool extra;         // whether the filter's tap 256 is used
  unsigned offset;    // of its windows from a 64-byte boundary (the same in every block)
  long long start;    // its first window in block 0 (slot r adds r·group_step)
};

struct Job {
  const float* in;
  long long len;
  std::uint32_t rate;
  float* out;
  std::size_t count;
  Kernels kernels;
  // Repeating positions: outputs one group apart share both the filter and the offset of their
  // windows from a 64-byte boundary. `group` is the period of the positions times the periods
  // it takes for the inputs to move on by a multiple of 16 values (`group_step`).
  long long group = 0;
  long long group_step = 0;
  const GroupPosition* at = nullptr;  // [group]
  // For q = 4c .. 4c+3: how many of the four start in the first one's block, or 0 when their
  // windows lie too far apart to be computed together.
  const signed char* grid_same_block = nullptr;  // [group / 4]
  // Otherwise: the whole table, two sub-filters per output.
  const float* table = nullptr;
};

// Windows that start before the recording (the silence before it), copied with their zeros to
// memory at the same offset from a 64-byte boundary.
struct alignas(64) Scratch {
  float values[kShared][kFilterStride + kLanes];

  const float* window(const Job& job, int slot, long long start, unsigned offset) {
    float* w = values[slot] + kPad + offset;
    for (long long i = 0; i <= kTaps; ++i) {
      const long long idx = start + i;
      w[i] = (idx >= 0 && idx < job.len) ? job.in[idx] : 0.0f;
    }
    return w;
  }
};

float* align_up(float* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return p + ((64 - at % 64) % 64) / sizeof(float);
}

// A window that lies far enough inside the recording for the aligned blocks around it.
bool inside(const Job& job, long long start) { return start >= kLanes && start + kTaps + 1 <= job.len; }

// Groups q in [q_begin, q_end) of block b: group q computes the outputs
// b·group·kShared + q + r·group, r < kShared, that lie before the end, with the filters of `at`.
void run_groups(const Job& job, const GroupPosition* at, std::size_t b, std::size_t q_begin, std::size_t q_end,
                Scratch& scratch) {
  const std::size_t group = static_cast<std::size_t>(job.group);
  const std::size_t block = group * kShared;
  const long long shift = static_cast<long long>(b) * kShared * job.group_step;
  const float* xs[kShared];
  float y[kShared];
  for (std::size_t q = q_begin; q < q_end;) {
    const std::size_t j0 = b * block + q;
    if (j0 >= job.count) break;
    // Four neighbouring groups at once, when all their outputs exist and their windows lie well
    // inside the recording.
    if (job.kernels.grid && q % kGridPositions == 0 && q + kGridPositions <= q_end &&
        job.grid_same_block[q / kGridPositions] > 0 &&
        j0 + (kGridPositions - 1) + (kShared - 1) * group < job.count) {
      const GroupPosition* p = at + q;
      const long long base = p[0].start + shift - p[0].offset;
      if (p[0].start + shift >= kLanes &&
          base + (kShared - 1) * job.group_step + (kBlocks + 1) * kLanes <= job.len) {
        Grid grid;
        grid.same_block = job.grid_same_block[q / kGridPositions];
        for (int i = 0; i < kGridPositions; ++i) {
          grid.h[i] = p[i].h;
          grid.offset[i] = p[i].offset;
          grid.extra[i] = p[i].extra;
        }
        for (int r = 0; r < kShared; ++r) grid.x[r] = job.in + base + r * job.group_step;
        grid.out = job.out + j0;
        grid.out_stride = group;
        job.kernels.grid(grid);
        q += kGridPositions;
        continue;
      }
    }
    const GroupPosition& a = at[q];
    const int slots = j0 + (kShared - 1) * group < job.count ? kShared
                                                                : static_cast<int>((job.count - 1 - j0) / group + 1);
    for (int r = 0; r < slots; ++r) {
      const long long start = a.start + shift + r * job.group_step;
      xs[r] = inside(job, start) ? job.in + start : scratch.window(job, r, start, a.offset);
    }
    job.kernels.shared(a.h, a.extra, xs, slots, y);
    float* out = job.out + j0;
    for (int r = 0; r < slots; ++r) out[static_cast<std::size_t>(r) * group] = y[r];
    ++q;
  }
}

// Groups [g_begin, g_end), g = b·group + q, block after block.
void run_periodic(const Job& job, std::size_t g_begin, std::size_t g_end) {
  const std::size_t group = static_cast<std::size_t>(job.group);
  Scratch scratch;
  for (std::size_t g = g_begin; g < g_end;) {
    const std::size_t b = g / group, q = g % group;
    const std::size_t q_end = std::min(group, q + (g_end - g));
    run_groups(job, job.at, b, q, q_end, scratch);
    g += q_end - q;
  }
}

// Outputs [j_begin, j_end), each from its two nearest sub-filters.
void run_general(const Job& job, std::size_t j_begin, std::size_t j_end) {
  constexpr int kRun = kShared / 2;
  Scratch scratch;
  Dot dots[kShared];
  float y[kShared];
  for (std::size_t j0 = j_begin; j0 < j_end; j0 += kRun) {
    const int n = static_cast<int>(std::min<std::size_t>(kRun, j_end - j0));
    int used = 0;
    int first[kRun];
    float w[kRun];
    for (int i = 0; i < n; ++i) {
      const Position p = position_of(j0 + i, job.rate);
      w[i] = weight_of(p);
      const long long start = p.n - (kHalf - 1);
      auto window = [&](long long s) {
        return inside(job, s) ? job.in + s : scratch.window(job, used, s, 0);
      };
      const float* ha = job.table + static_cast<std::size_t>(p.k) * kTaps;
      first[i] = used;
      dots[used] = Dot{ha, window(start), false};
      ++used;
      if (w[i] == 0.0f) continue;
      if (p.k + 1 < kPhases) {
        dots[used] = Dot{ha + kTaps, dots[used - 1].x, false};
      } else {
        // The next sub-filter is the first one of the following input position.
        dots[used] = Dot{job.table, window(start + 1), false};
      }
      ++used;
    }
    job.kernels.dots(dots, used, y);
    for (int i = 0; i < n; ++i) {
      const float ya = y[first[i]];
      job.out[j0 + i] = w[i] == 0.0f ? ya : ya + w[i] * (y[first[i] + 1] - ya);
    }
  }
}

// The threads of one call. Each runs the same work: the set-up's steps, whose items the threads
// take one at a time (no thread goes on before every item of a step is done), then the outputs
// in pieces taken as the threads finish the last, so that a thread whose core is busy with
// other work does less rather than holding the others up. Which thread computes a value never
// changes it. The caller starts them all itself: a new thread that starts others waits for a
// core first, and the chain of such waits costs more than the starts it saves.
template <class F>
void on_threads(unsigned threads, F work) {
  std::vector<std::thread> workers;
  if (threads > 1) workers.reserve(threads - 1);
  for (unsigned w = 1; w < threads; ++w) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads that did start do it all
    }
  }
  work();
  for (auto& w : workers) w.join();
}

// One step of the set-up: its items go to the threads one at a time, and take() returns once
// every item is done, whoever did it.
class Step {
 public:
  explicit Step(unsigned items) : items_(items) {}

  template <class F>
  void take(F&& item) {
    for (unsigned i = next_.fetch_add(1); i < items_; i = next_.fetch_add(1)) {
      item(i);
      if (done_.fetch_add(1) + 1 == items_) done_.notify_all();
    }
    for (unsigned d = done_.load(); d < items_; d = done_.load()) done_.wait(d);
  }

 private:
  unsigned items_;
  std::atomic<unsigned> next_{0};
  std::atomic<unsigned> done_{0};
};

// [0, count) in pieces, each but the last a multiple of `unit`: a share of what is left, so that
// the first pieces are long (few hand-outs) and the last short (the threads end together), and
// never shorter than `least`.
class Pieces {
 public:
  Pieces(std::size_t count, unsigned threads, std::size_t unit, std::size_t least)
      : count_(count), share_(std::size_t{2} * threads), unit_(unit), least_((std::max(least, unit) + unit - 1) / unit * unit) {}

  template <class F>
  void take(F&& body) {
    std::size_t b = next_.load(std::memory_order_relaxed);
    while (b < count_) {
      std::size_t size = std::max(least_, ((count_ - b) / share_ + unit_ - 1) / unit_ * unit_);
      const std::size_t e = std::min(count_, b + size);
      if (next_.compare_exchange_weak(b, e, std::memory_order_relaxed)) {
        body(b, e);
        b = next_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  std::size_t count_, share_, unit_, least_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace

std::vector<VectorUnit> available_vector_units() {
  std::vector<VectorUnit> units;
  if (has_avx512()) units.push_back(VectorUnit::Avx512);
  if (has_avx2()) units.push_back(VectorUnit::Avx2);
  units.push_back(VectorUnit::Baseline);
  return units;
}

const char* vector_unit_name(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::Widest: return "widest";
    case VectorUnit::Avx512: return "AVX-512";
    case VectorUnit::Avx2: return "AVX2";
    case VectorUnit::Baseline: return "baseline";
  }
  return "?";
}

std::size_t resampled_length(std::size_t input_length, std::uint32_t sample_rate) {
  if (sample_rate == TARGET_SAMPLE_RATE) return input_length;
  if (input_length == 0 || sample_rate == 0) return 0;
  const double t = static_cast<double>(sample_rate) / TARGET_SAMPLE_RATE;
  const double lead = 129.0 + std::ceil(t);
  const double n_in = static_cast<double>(input_length);
  if (n_in <= lead) return 0;
  return static_cast<std::size_t>(std::ceil((n_in - lead) / t));
}

Status resample_into(std::span<const float> mono, std::uint32_t sample_rate, std::span<float> out,
                     const ResampleOptions& options) {
  if (sample_rate == 0 && !mono.empty()) return err("resampler: the sample rate must be above zero");
  const std::size_t count = resampled_length(mono.size(), sample_rate);
  if (out.size() != count) {
    return err("resampler: the output holds " + std::to_string(out.size()) + " values, the conversion gives " +
               std::to_string(count));
  }
  VZ_TRY(Kernels kernels, kernels_for(options.unit));
  if (count == 0) return {};
  if (sample_rate == TARGET_SAMPLE_RATE) {
    std::memcpy(out.data(), mono.data(), count * sizeof(float));
    return {};
  }

  // Why the last output's taps stay inside the recording: count < (N − 129 − ceil t)/t + 1
  // (plus a rounding error far below 1/256), so its position is below
  // N − 130 − (ceil t − t) + 1/256 < N − 129, its integer part n is at most N − 130, and the
  // highest input any output reads, n + 129, is at most N − 1. Checked here all the same.
  VZ_CHECK(position_of(count - 1, sample_rate).n + kHalf + 1 < static_cast<long long>(mono.size()),
           "resampler: the last output would read past the recording");

  const double ratio = static_cast<double>(TARGET_SAMPLE_RATE) / sample_rate;
  float cutoff = kCutoff;
  if (ratio < 1.0) cutoff *= static_cast<float>(ratio);
  Table table(cutoff);

  Job job;
  job.in = mono.data();
  job.len = static_cast<long long>(mono.size());
  job.rate = sample_rate;
  job.out = out.data();
  job.count = count;
  job.kernels = kernels;

  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      options.max_threads == 0 ? hw : options.max_threads, std::max<std::size_t>(1, count / kOutputsPerThread)));

  // The least piece of outputs worth a hand-out of its own.
  constexpr std::size_t kLeastPiece = kOutputsPerThread / 4;
  const long long step = static_cast<long long>(sample_rate) * kPhases;
  const long long period = kDen / std::gcd(step, kDen);
  if (period > kMaxPeriod) {
    job.table = table.row(0);
    Step rows(Table::kGroups);
    Pieces pieces(count, threads, 1, kLeastPiece);
    on_threads(threads, [&] {
      rows.take([&](unsigned g) { table.build_group(static_cast<int>(g)); });
      pieces.take([&job](std::size_t b, std::size_t e) { run_general(job, b, e); });
    });
    return {};
  }

  // One filter per repeating position: the two nearest sub-filters interpolated ahead of time,
  // from the groups of table rows those positions need.
  std::vector<Position> positions(static_cast<std::size_t>(period));
  std::vector<char> extra(static_cast<std::size_t>(period), 0);
  std::vector<char> needed(Table::kGroups, 0);
  for (long long ph = 0; ph < period; ++ph) {
    const Position p = position_of(static_cast<std::size_t>(ph), sample_rate);
    positions[static_cast<std::size_t>(ph)] = p;
    needed[p.k / kRowGroup] = 1;
    if (weight_of(p) != 0.0f) {
      if (p.k + 1 < kPhases) {
        needed[(p.k + 1) / kRowGroup] = 1;
      } else {
        needed[0] = 1;
        extra[static_cast<std::size_t>(ph)] = 1;
      }
    }
  }
  std::vector<int> row_groups;
  for (int g = 0; g < Table::kGroups; ++g) {
    if (needed[g]) row_groups.push_back(g);
  }
  // Left unset: each filter's thread writes its whole stride, room included.
  const std::unique_ptr<float[]> filters(new float[static_cast<std::size_t>(period) * kFilterStride + kLanes]);
  auto build_filter = [&](std::size_t ph) {
    const Position& p = positions[ph];
    const float w = weight_of(p);
    float* h = filters.get() + ph * kFilterStride + kPad;
    std::fill(h - kPad, h - kPad + kFilterStride, 0.0f);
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
      h[kTaps] = w * hb[kTaps - 1];
    }
  };
  // Inputs advance by `stride` values per period; after `periods` periods by a multiple of 16.
  const long long stride = period * sample_rate / TARGET_SAMPLE_RATE;
  const long long periods = kLanes / std::gcd(stride, static_cast<long long>(kLanes));
  job.group = period * periods;
  job.group_step = stride * periods;
  const std::size_t group = static_cast<std::size_t>(job.group);
  const auto in_offset = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(mono.data()) / sizeof(float));

  // Where the group is short, each position gets a copy of its filter placed so that the blocks
  // read with its windows are aligned too.
  constexpr std::size_t kAlignedCopiesUpTo = 256;
  const bool copies = group <= kAlignedCopiesUpTo;
  const std::unique_ptr<float[]> copy_values(copies ? new float[group * kFilterStride + kLanes] : nullptr);
  float* copy_base = copies ? align_up(copy_values.get()) : nullptr;

  std::vector<GroupPosition> at(group);
  for (std::size_t q = 0; q < group; ++q) {
    const std::size_t ph = q % static_cast<std::size_t>(period);
    const long long start = position_of(q, sample_rate).n - (kHalf - 1);
    GroupPosition& a = at[q];
    a.start = start;
    a.offset = (in_offset + static_cast<unsigned>(start)) % kLanes;
    a.extra = extra[ph] != 0;
    a.h = filters.get() + ph * kFilterStride + kPad;
  }
  auto place_copy = [&](std::size_t q) {
    GroupPosition& a = at[q];
    float* stride = copy_base + q * kFilterStride;
    std::fill(stride, stride + kFilterStride, 0.0f);
    float* h = stride + kPad + a.offset;
    std::copy(a.h, a.h + kTaps + 1, h);
    a.h = h;
  };
  std::vector<signed char> same_block(group / kGridPositions, 0);
  for (std::size_t c = 0; c < same_block.size(); ++c) {
    const GroupPosition* p = at.data() + c * kGridPositions;
    const long long base = p[0].start - p[0].offset;
    int same = 0;
    bool fits = true;
    for (int i = 0; i < kGridPositions && fits; ++i) {
      const long long blocks_on = (p[i].start - p[i].offset - base) / kLanes;
      if (blocks_on == 0 && same == i) {
        ++same;
      } else if (blocks_on != 1) {
        fits = false;
      }
    }
    same_block[c] = static_cast<signed char>(fits ? same : 0);
  }
  job.at = at.data();
  job.grid_same_block = same_block.data();

  const std::size_t block = group * kShared;
  const std::size_t blocks = (count + block - 1) / block;
  // Pieces of whole runs of 16 groups: where the group is a multiple of 16 too and the output
  // starts on a 64-byte boundary, two threads never write the same cache line.
  const std::size_t unit = std::max<std::size_t>(kGridPositions, kLanes);
  Step rows(static_cast<unsigned>(row_groups.size()));
  Step filter_steps(static_cast<unsigned>(period));
  Step copy_steps(copies ? static_cast<unsigned>(group) : 0u);
  Pieces pieces(blocks * group, threads, unit, std::max<std::size_t>(1, kLeastPiece / kShared));
  on_threads(threads, [&] {
    rows.take([&](unsigned i) { table.build_group(row_groups[i]); });
    filter_steps.take([&](unsigned ph) { build_filter(ph); });
    copy_steps.take([&](unsigned q) { place_copy(q); });
    pieces.take([&job](std::size_t b, std::size_t e) { run_periodic(job, b, e); });
  });
  return {};
}

Result<Samples> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate,
                                   const ResampleOptions& options) {
  if (sample_rate == 0 && !mono.empty()) return err("resampler: the sample rate must be above zero");
  // Left unset: the threads that compute the values write each page first.
  Samples out(resampled_length(mono.size(), sample_rate));
  VZ_TRY_STATUS(resample_into(mono, sample_rate, out, options));
  return out;
}

Result<Samples> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate) {
  return resample_to_target(mono, sample_rate, ResampleOptions{});
}

Result<Samples> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate,
                                   unsigned max_threads) {
  return resample_to_target(mono, sample_rate, ResampleOptions{max_threads, VectorUnit::Widest});
}

}  // namespace vz::engine
