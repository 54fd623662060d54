// The samples encoding (ten minutes at 16 kHz as JSON text) beside a plain one-thread
// std::to_chars loop, like for like:
// - warm: both write into memory that is reused from round to round (no page faults), ours on
//   one thread and on all;
// - fresh: both write into newly allocated memory of the same kind every round (ours returns a
//   new string; the loop gets a new buffer, marked for huge pages the same way);
// - the texts are compared byte for byte.
// Each figure is the median over the rounds of the ratio to the loop in the same round.
// Usage: vz_bench_encoding [rounds]
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "vz/foundation/bulk_memory.hpp"
#include "vz/foundation/float_json.hpp"

namespace {

using namespace vz::bench;

// The reference: '[', each value's shortest form (null when not finite) joined by ',', ']'.
std::size_t plain_loop(const std::vector<float>& samples, char* buf, std::size_t room) {
  char* p = buf;
  char* const end = buf + room;
  *p++ = '[';
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i) *p++ = ',';
    const float v = samples[i];
    if (std::isfinite(v)) {
      p = std::to_chars(p, end, v).ptr;
    } else {
      p = std::copy_n("null", 4, p);
    }
  }
  *p++ = ']';
  return static_cast<std::size_t>(p - buf);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Ten minutes at 16 kHz, shaped like resampled speech: mostly small values.
  const std::size_t n = 9'600'000;
  std::mt19937 gen(7);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> samples(n);
  for (auto& x : samples) x = std::clamp(d(gen), -1.0f, 1.0f);
  samples[12345] = std::nanf("");

  std::printf("samples encoding: %zu values; %u hardware threads; load average at start: %s\n", n, threads,
              load_average().c_str());
  const std::size_t room = n * 17 + 2;
  std::vector<char> warm_buf(room);
  std::string warm1, warmn;
  std::size_t plain_len = 0;
  bool same = true;
  Pair one, all, fresh;
  std::vector<double> t_plain, t_one, t_all, t_fresh, t_plain_fresh;
  for (int r = -1; r < rounds; ++r) {  // round -1 warms the buffers and is not counted
    const double plain = seconds([&] { plain_len = plain_loop(samples, warm_buf.data(), room); });
    const double o1 = seconds([&] { vz::encode_samples_into(warm1, samples, 1); });
    const double on = seconds([&] { vz::encode_samples_into(warmn, samples, threads); });
    std::string fresh_text;
    const double of = seconds([&] { fresh_text = vz::encode_samples(samples); });
    std::size_t fresh_len = 0;
    std::unique_ptr<char[]> fresh_buf;
    const double pf = seconds([&] {
      fresh_buf.reset(new char[room]);
      vz::advise_huge_pages(fresh_buf.get(), room);
      fresh_len = plain_loop(samples, fresh_buf.get(), room);
    });
    const std::string_view want(warm_buf.data(), plain_len);
    same = same && warm1 == want && warmn == want && fresh_text == want &&
           std::string_view(fresh_buf.get(), fresh_len) == want;
    fresh_text = std::string();  // freed outside the timing on both sides
    fresh_buf.reset();
    if (r < 0) continue;
    t_plain.push_back(plain);
    t_one.push_back(o1);
    t_all.push_back(on);
    t_fresh.push_back(of);
    t_plain_fresh.push_back(pf);
    one.add(o1, plain);
    all.add(on, plain);
    fresh.add(of, pf);
  }

  auto ms = [](const std::vector<double>& v) { return median(v) * 1e3; };
  std::printf("text: %zu bytes; ours and the loop give the same text, every round: %s\n", plain_len,
              same ? "yes" : "NO");
  std::printf("%-44s %9s %9s %7s %15s\n", "", "ours", "loop", "ratio", "min..max");
  std::printf("%-44s %7.2fms %7.2fms %7.3f %7.3f..%.3f\n", "warm memory, ours on 1 thread", ms(t_one), ms(t_plain),
              one.ratio(), one.ratio_min(), one.ratio_max());
  std::printf("%-44s %7.2fms %7.2fms %7.3f %7.3f..%.3f\n", ("warm memory, ours on " + std::to_string(threads) + " threads").c_str(),
              ms(t_all), ms(t_plain), all.ratio(), all.ratio_min(), all.ratio_max());
  std::printf("%-44s %7.2fms %7.2fms %7.3f %7.3f..%.3f\n", "fresh memory, ours on all threads", ms(t_fresh),
              ms(t_plain_fresh), fresh.ratio(), fresh.ratio_min(), fresh.ratio_max());
  std::printf("(%d rounds, medians; ratio = ours / loop in the same round; the loop runs on one thread)\n", rounds);
  summary("samples encoding, 9.6 M values, 1 core, warm memory", ms(t_one), "ms", "to_chars loop, 1 thread, warm",
          ms(t_plain), one, "<= 1.2", one.ratio() <= 1.2);
  summary("samples encoding, 9.6 M values, all cores, warm memory", ms(t_all), "ms", "to_chars loop, 1 thread, warm",
          ms(t_plain), all, "< 1.0", all.ratio() < 1.0);
  summary("samples encoding, 9.6 M values, all cores, fresh memory", ms(t_fresh), "ms",
          "to_chars loop, 1 thread, fresh", ms(t_plain_fresh), fresh, "", false);
  std::printf("load average at end: %s\n", load_average().c_str());
  return same ? 0 : 1;
}
