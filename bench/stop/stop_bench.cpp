// How long stop_recording holds the main thread (and with it the interface) for a ten-minute
// recording at 48 kHz, beside the former stop measured in the same round on the same captured
// values: a copy of the buffer into a fresh std::vector, the mix-down into another, then the
// same resampling. The resampling alone is timed in the round too, so that what the stop holds
// besides it shows on both sides. Outputs are compared bit for bit.
//
// Both recordings are captured the same way before each round's stops: buffers of 10 ms handed
// to the capture callback (ours through the fake audio system, the former one appended to a
// growing std::vector, as its buffer was).
//
//   vz_bench_stop [--quick] [seconds] [channels]
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "vz/engine/recording.hpp"
#include "vz/engine/resample.hpp"
#include "vz/platform/fakes/fake_audio.hpp"

namespace {

using namespace vz;
using namespace vz::bench;

constexpr std::uint32_t kRate = 48000;

// The former mix-down: one fresh array of one value per frame.
std::vector<float> former_mix_down(const std::vector<float>& interleaved, std::uint16_t channels) {
  if (channels <= 1) return interleaved;
  const std::size_t frames = (interleaved.size() + channels - 1) / channels;
  const float divisor = static_cast<float>(channels);
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t begin = f * channels;
    const std::size_t end = std::min(begin + channels, interleaved.size());
    float sum = 0.0f;
    for (std::size_t i = begin; i < end; ++i) sum += interleaved[i];
    mono[f] = sum / divisor;
  }
  return mono;
}

void fill(std::vector<float>& chunk, std::size_t first, std::uint16_t channels) {
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const std::size_t n = first + i;
    chunk[i] = 0.4f * std::sin(0.0021f * static_cast<float>(n / channels) * static_cast<float>(1 + n % channels));
  }
}

bool same_bits(const Samples& a, const Samples& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") {
      rounds = 3;
    } else {
      rest.push_back(argv[i]);
    }
  }
  const unsigned secs = rest.size() > 0 ? static_cast<unsigned>(std::atoi(rest[0].c_str())) : 600;
  const auto channels = static_cast<std::uint16_t>(rest.size() > 1 ? std::atoi(rest[1].c_str()) : 2);
  const std::size_t per_buffer = kRate / 100 * channels;
  const std::size_t total = static_cast<std::size_t>(secs) * kRate * channels;

  std::printf("stop_recording, %u s at %u Hz, %u channels (%.0f MB captured); %d rounds; load average %s\n",
              secs, kRate, channels, total * 4 / 1e6, rounds, load_average().c_str());
  std::printf("%-6s %10s %10s %10s\n", "round", "ours ms", "former ms", "resample");

  Pair hold, besides;
  std::vector<double> t_ours, t_former, t_resample;
  bool all_same = true;
  std::vector<float> chunk(per_buffer);
  for (int r = 0; r < rounds; ++r) {
    platform::FakeAudioSystem fake;
    fake.script.config = platform::StreamConfig{kRate, channels, platform::SampleFormat::F32};
    engine::VoiceState state;
    if (!start_recording(state, fake).ok()) {
      std::printf("start_recording failed\n");
      return 1;
    }
    std::vector<float> former;
    for (std::size_t sent = 0; sent < total; sent += per_buffer) {
      chunk.resize(std::min(per_buffer, total - sent));
      fill(chunk, sent, channels);
      fake.deliver_f32(chunk);
      former.insert(former.end(), chunk.begin(), chunk.end());
    }

    // Alternating which side goes first, so that neither always meets the other's freed pages.
    Result<Samples> ours = err(""), theirs = err("");
    double a = 0, b = 0;
    auto run_ours = [&] { a = vz::bench::seconds([&] { ours = engine::stop_recording(state); }); };
    auto run_former = [&] {
      b = vz::bench::seconds([&] {
        std::vector<float> copy = former;
        std::vector<float> mono = former_mix_down(copy, channels);
        copy = {};
        theirs = engine::resample_to_target(mono, kRate);
      });
    };
    if (r % 2) {
      run_former();
      run_ours();
    } else {
      run_ours();
      run_former();
    }
    if (!ours.ok() || !theirs.ok()) {
      std::printf("a stop failed: %s\n", ours.ok() ? theirs.error().c_str() : ours.error().c_str());
      return 1;
    }
    all_same = all_same && same_bits(*ours, *theirs);

    std::vector<float> mono = former_mix_down(former, channels);
    former = {};
    const double c = vz::bench::seconds([&] { (void)engine::resample_to_target(mono, kRate); });

    hold.add(a, b);
    besides.add(std::max(a - c, 1e-6), std::max(b - c, 1e-6));
    t_ours.push_back(a);
    t_former.push_back(b);
    t_resample.push_back(c);
    std::printf("%-6d %10.1f %10.1f %10.1f\n", r, a * 1e3, b * 1e3, c * 1e3);
  }
  std::printf("outputs bit for bit the same: %s\n", all_same ? "yes" : "NO");
  const double ours_ms = median(t_ours) * 1e3, former_ms = median(t_former) * 1e3, res_ms = median(t_resample) * 1e3;
  std::printf("main thread held, median: ours %.1f ms, former stop %.1f ms, ratio %.3f (%.3f..%.3f); resampling alone %.1f ms\n",
              ours_ms, former_ms, hold.ratio(), hold.ratio_min(), hold.ratio_max(), res_ms);
  std::printf("load average at the end %s\n", load_average().c_str());
  const std::string what = "stop_recording " + std::to_string(secs) + " s, " + std::to_string(channels) + " ch";
  summary(what + ", main-thread hold", ours_ms, "ms", "former stop (copies into fresh vectors)", former_ms, hold,
          "< 0.5", hold.ratio() < 0.5 && all_same);
  summary(what + ", hold besides resampling", median(besides.ours) * 1e3, "ms", "former stop besides resampling",
          median(besides.reference) * 1e3, besides, "", false);
  return all_same ? 0 : 1;
}
