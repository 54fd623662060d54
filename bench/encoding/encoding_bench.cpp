// The samples encoding beside a plain one-thread shortest-form loop into a ready buffer.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "vz/foundation/float_json.hpp"

namespace {

using vz::bench::best_seconds;

}  // namespace

int main() {
  // Ten minutes at 16 kHz, shaped like resampled speech: mostly small values.
  const std::size_t n = 9'600'000;
  std::mt19937 gen(7);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> samples(n);
  for (auto& x : samples) x = std::clamp(d(gen), -1.0f, 1.0f);

  std::size_t ours_len = 0;
  const double ours = best_seconds(5, [&] { ours_len = vz::encode_samples(samples).size(); });

  std::vector<char> buf(n * 17 + 2);
  std::size_t plain_len = 0;
  const double plain = best_seconds(5, [&] {
    char* p = buf.data();
    char* const end = buf.data() + buf.size();
    *p++ = '[';
    for (std::size_t i = 0; i < n; ++i) {
      if (i) *p++ = ',';
      const float v = samples[i];
      if (std::isfinite(v)) {
        p = std::to_chars(p, end, v).ptr;
      } else {
        p = std::copy_n("null", 4, p);
      }
    }
    *p++ = ']';
    plain_len = static_cast<std::size_t>(p - buf.data());
  });

  std::printf("values: %zu, text: %zu bytes (plain loop: %zu bytes)\n", n, ours_len, plain_len);
  std::printf("encode_samples:        %8.2f ms  (%.1f MB/s)\n", ours * 1e3, ours_len / ours / 1e6);
  std::printf("plain to_chars loop:   %8.2f ms  (%.1f MB/s)\n", plain * 1e3, plain_len / plain / 1e6);
  std::printf("ratio encode_samples / plain loop: %.3f (below 1 is faster)\n", ours / plain);
  return ours_len == plain_len ? 0 : 1;
}
