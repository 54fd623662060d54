/*
 * Checks the resampler that turns a recording at any rate into 16 kHz samples against a
 * double-precision model of the same filter, a windowed sinc whose output j is centred on input
 * position (j+1)·rate/16000 − 1 + 1/256. The helpers compute the expected output count, each
 * output's position, the continuous kernel and a least-squares tone amplitude. Each test runs
 * resample_to_target or resample_into and compares counts, values, gain, aliasing, NaN spread and
 * error texts against them. Further tests require bit equality across thread counts and vector
 * units.
 */
#include "vz/engine/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace vz::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

// When threads is 0 it calls the overload without a thread count, otherwise it passes the count. A
// failed result records a test failure with its error text and yields an empty vector, so the
// caller then sees a size mismatch rather than a crash.
std::vector<float> run(const std::vector<float>& in, std::uint32_t rate, unsigned threads = 0) {
  auto r = threads == 0 ? resample_to_target(in, rate) : resample_to_target(in, rate, threads);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::vector<float>(r->begin(), r->end()) : std::vector<float>{};
}

// Input values per output: 3 at 48 kHz, 2.75625 at 44.1 kHz and 0.5 at 8 kHz.
double step(std::uint32_t rate) { return static_cast<double>(rate) / 16000.0; }

// Input position that output j stands for.
double position(std::uint32_t rate, std::size_t j) {
  // At 48 kHz, output 0 sits at 3 − 1 + 1/256 ≈ 2.0039, and each later output lies 3 values
  // further on.
  return static_cast<double>(j + 1) * step(rate) - 1.0 + 1.0 / 256.0;
}

// There are no outputs until n exceeds 129 + ceil(t), then one per t values beyond that, rounded
// up. For one second at 44.1 kHz the lead is 132 and (44100 − 132)/2.75625 ≈ 15952.1, so there are
// 15953 outputs, 47 short of 16000.
std::size_t expected_count(std::size_t n, std::uint32_t rate) {
  const double t = step(rate);
  const double lead = 129.0 + std::ceil(t);
  if (static_cast<double>(n) <= lead) return 0;
  return static_cast<std::size_t>(std::ceil((static_cast<double>(n) - lead) / t));
}

std::vector<float> tone(std::uint32_t rate, double hz, double amplitude, std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
  }
  return v;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

// The cutoff is a fraction of the input Nyquist frequency, 95 % of the narrower of the two Nyquist
// frequencies. At 48 kHz it is 0.95 × 16000/48000 ≈ 0.3167, which is 7600 Hz; at 8 kHz it is 0.95,
// which is 3800 Hz.
double cutoff_of(std::uint32_t rate) {
  const double ratio = 16000.0 / rate;
  return ratio < 1.0 ? 0.95 * ratio : 0.95;
}

// The continuous low-pass the table samples: windowed sinc over 256 input positions.
double kernel(double d, double fc) {
  // The kernel is zero beyond 128 values on either side, so at most 256 taps weigh any position.
  if (std::abs(d) >= 128.0) return 0.0;
  // At d = 0 the sinc takes its limit, fc, instead of computing 0/0.
  const double sinc = d == 0.0 ? fc : std::sin(kPi * fc * d) / (kPi * d);
  // Maps the span −128..128 onto 0..1 for the Blackman-Harris terms; the window is applied
  // squared.
  const double u = (d + 128.0) / 256.0;
  const double bh = 0.35875 - 0.48829 * std::cos(2 * kPi * u) + 0.14128 * std::cos(4 * kPi * u) -
                    0.01168 * std::cos(6 * kPi * u);
  return sinc * bh * bh;
}

// Direct evaluation at one position, in double, normalised to unity gain there.
double direct(const std::vector<float>& in, double p, double fc) {
  double acc = 0.0, sum = 0.0;
  // Taps run over every integer within 128 of p. Those before 0 or past the end weigh silence but
  // still count in sum, so a constant near either edge comes out scaled down.
  for (long long i = static_cast<long long>(std::ceil(p - 128.0)); i <= static_cast<long long>(p + 128.0); ++i) {
    const double h = kernel(p - static_cast<double>(i), fc);
    sum += h;
    if (i >= 0 && i < static_cast<long long>(in.size())) acc += h * in[static_cast<std::size_t>(i)];
  }
  // Dividing by the tap sum gives unit gain for a constant wherever every tap lands inside the
  // input.
  return acc / sum;
}

// Amplitude of the component at hz, fitted over outputs [from, to).
double amplitude_at(const std::vector<float>& out, double hz, std::size_t from, std::size_t to) {
  // Fits y ≈ bs·sin + bc·cos at hz by least squares, treating outputs as 16 kHz samples; the five
  // sums form the 2×2 normal equations.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t j = from; j < to; ++j) {
    const double a = 2.0 * kPi * hz * static_cast<double>(j) / 16000.0;
    const double s = std::sin(a), c = std::cos(a);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += out[j] * s;
    yc += out[j] * c;
  }
  // Solved by Cramer's rule; the amplitude is the length of (bs, bc), so the tone's phase does not
  // matter.
  const double det = ss * cc - sc * sc;
  const double bs = (ys * cc - yc * sc) / det;
  const double bc = (yc * ss - ys * sc) / det;
  return std::hypot(bs, bc);
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(Resample, OneSecondGivesTheKnownShortfall) {
  struct Case {
    std::uint32_t rate;
    std::size_t fewer;
  };
  // Each shortfall follows expected_count. At 8 kHz the lead is 130 and (8000 − 130)/0.5 = 15740,
  // which is 260 short. At 96 kHz, (96000 − 135)/6 = 15977.5 rounds up to 15978, which is 22
  // short.
  for (const Case c : {Case{48000, 44}, Case{44100, 47}, Case{8000, 260}, Case{96000, 22}}) {
    SCOPED_TRACE(c.rate);
    const auto out = run(noise(c.rate, 1), c.rate);
    EXPECT_EQ(out.size(), 16000u - c.fewer);
    EXPECT_EQ(out.size(), expected_count(c.rate, c.rate));
  }
}

TEST(Resample, CountFollowsTheLengthAtManyRates) {
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 192000u}) {
    for (std::size_t n : {300u, 1001u, 4410u, 12347u, 50000u}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << n << " values");
      const auto out = run(std::vector<float>(n, 0.5f), rate);
      const std::size_t m = expected_count(n, rate);
      ASSERT_EQ(out.size(), m);
      if (m == 0) continue;
      // The last output lies between 130 + ceil(t) - t and 130 + ceil(t) values before the end.
      const double t = step(rate);
      // At 48 kHz with 300 values, m = 56 and the last position is 167.0039, leaving 132.996,
      // which lies inside [132, 133).
      const double before_end = static_cast<double>(n) - position(rate, m - 1);
      EXPECT_GE(before_end, 130.0 + std::ceil(t) - t);
      EXPECT_LT(before_end, 130.0 + std::ceil(t));
    }
  }
}

TEST(Resample, ShortRecordingsGiveNothingUntilOnePastTheFilter) {
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    EXPECT_TRUE(run({}, rate).empty());
    // This is the longest recording that still yields nothing: 132 values at 48 kHz, 130 at 8 kHz.
    const std::size_t edge = 129 + static_cast<std::size_t>(std::ceil(step(rate)));
    EXPECT_TRUE(run(std::vector<float>(edge, 1.0f), rate).empty());
    // One value more gives one output, two when upsampling by two.
    const std::size_t one_more = run(std::vector<float>(edge + 1, 1.0f), rate).size();
    // At 8 kHz t is 0.5, so one extra value covers two output steps; every other rate here has t
    // above 1.
    EXPECT_EQ(one_more, rate == 8000 ? 2u : 1u);
    EXPECT_EQ(one_more, expected_count(edge + 1, rate));
  }
  // The 48 kHz edge checked by its literal value, 129 + 3.
  EXPECT_TRUE(run(std::vector<float>(132, 1.0f), 48000).empty());
  EXPECT_TRUE(run({}, 16000).empty());
}

TEST(Resample, SixteenKilohertzPassesEveryBitThrough) {
  std::vector<float> in = noise(1000, 7);
  // Bit patterns are copied straight into the float buffer. The output must match the input byte
  // for byte, so at 16 kHz no filtering or rounding may touch any value.
  const std::uint32_t payloads[] = {0x7fc00001u, 0xffa12345u, 0x7f800000u, 0xff800000u,
                                    0x80000000u, 0x00000001u, 0x7f7fffffu};
  std::memcpy(in.data() + 100, payloads, sizeof payloads);
  const auto out = run(in, 16000);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
}

TEST(Resample, MatchesTheWindowedSincEvaluatedDirectly) {
  // Long enough for every rate to fill whole runs of outputs that share a filter; 44101 Hz
  // positions never repeat within a short span.
  const auto in = noise(8000, 3);
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 44101u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    const auto out = run(in, rate);
    ASSERT_EQ(out.size(), expected_count(in.size(), rate));
    double worst = 0.0;
    for (std::size_t j = 0; j < out.size(); ++j) {
      // Compares each output with the double-precision kernel evaluated at that output's exact
      // position. The 5e-5 bound covers float arithmetic and the sampled filter table.
      worst = std::max(worst, std::abs(out[j] - direct(in, position(rate, j), cutoff_of(rate))));
    }
    EXPECT_LT(worst, 5e-5);
  }
}

TEST(Resample, ImpulsePeaksAtTheNearestOutputWithASymmetricResponse) {
  for (std::uint32_t rate : {44100u, 48000u, 8000u}) {
    SCOPED_TRACE(rate);
    // The impulse sits well inside the 4000 values, so the taps of outputs near it land in the
    // input.
    const std::size_t k = 2001;
    std::vector<float> in(4000, 0.0f);
    in[k] = 1.0f;
    const auto out = run(in, rate);
    std::size_t peak = 0, nearest = 0;
    for (std::size_t j = 0; j < out.size(); ++j) {
      if (out[j] > out[peak]) peak = j;
      if (std::abs(position(rate, j) - k) < std::abs(position(rate, nearest) - k)) nearest = j;
    }
    EXPECT_EQ(peak, nearest);
    // The response is the even filter shape around the impulse: its centre of mass sits on it,
    // and each output is the kernel at its distance from the impulse.
    double moment = 0.0, mass = 0.0, worst = 0.0;
    const double fc = cutoff_of(rate);
    // Matches the kernel's height to the peak output, so the check below compares shape only.
    const double scale = out[peak] / kernel(position(rate, peak) - k, fc);
    for (std::size_t j = 0; j < out.size(); ++j) {
      const double d = position(rate, j) - static_cast<double>(k);
      moment += d * out[j];
      mass += out[j];
      worst = std::max(worst, std::abs(out[j] - scale * kernel(d, fc)));
    }
    // The centre of mass, in input values, must lie within 0.01 of the impulse, and each output
    // must match the scaled kernel to within 1e-4 of the peak.
    EXPECT_LT(std::abs(moment / mass), 0.01);
    EXPECT_LT(worst, 1e-4 * out[peak]);
  }
}

TEST(Resample, PassBandKeepsTheAmplitudeAndPlace) {
  struct Case {
    std::uint32_t rate;
    double hz;
  };
  for (const Case c : {Case{48000, 1000.0}, Case{44100, 1000.0}, Case{8000, 3000.0}}) {
    SCOPED_TRACE(c.rate);
    const auto out = run(tone(c.rate, c.hz, 0.5, c.rate), c.rate);
    // Skips the first 300 outputs, whose taps reach into the silence before the recording.
    const std::size_t edge = 300;
    ASSERT_GT(out.size(), 2 * edge);
    // The fitted gain over the remaining outputs must lie within ±0.1 dB.
    EXPECT_LT(std::abs(db(amplitude_at(out, c.hz, edge, out.size()) / 0.5)), 0.1);
    // Each output carries the tone as it was at that output's input position.
    double worst = 0.0;
    for (std::size_t j = edge; j < out.size(); ++j) {
      // The expected value uses the output's input position rather than j/16000, so any shift of
      // the filter's centre would show here.
      const double want = 0.5 * std::sin(2.0 * kPi * c.hz * position(c.rate, j) / c.rate);
      worst = std::max(worst, std::abs(out[j] - want));
    }
    EXPECT_LT(worst, 0.5 * 0.0116);
  }
}

TEST(Resample, CutoffSitsAtNinetyFivePercentOfTheNarrowerNyquist) {
  // A windowed sinc passes half the amplitude at its cutoff.
  struct Case {
    std::uint32_t rate;
    double cutoff_hz;
  };
  // 7600 Hz is 95 % of 8 kHz, the output Nyquist frequency; 3800 Hz is 95 % of 4 kHz, the Nyquist
  // frequency of the 8 kHz input.
  for (const Case c : {Case{48000, 7600.0}, Case{44100, 7600.0}, Case{8000, 3800.0}}) {
    SCOPED_TRACE(c.rate);
    const auto out = run(tone(c.rate, c.cutoff_hz, 0.5, c.rate), c.rate);
    const double gain = amplitude_at(out, c.cutoff_hz, 300, out.size()) / 0.5;
    EXPECT_NEAR(gain, 0.5, 0.05);
  }
}

TEST(Resample, StopBandKeepsAliasesSixtyDecibelsDown) {
  // 10 kHz at 48 kHz would fold to 6 kHz.
  const auto out = run(tone(48000, 10000.0, 0.5, 48000), 48000);
  const std::size_t edge = 300;
  double energy = 0.0;
  for (std::size_t j = edge; j < out.size(); ++j) energy += double(out[j]) * out[j];
  const double rms = std::sqrt(energy / static_cast<double>(out.size() - edge));
  // Both the total level, measured against the tone's RMS of 0.5/√2 ≈ 0.354, and the 6 kHz
  // component alone must be at least 60 dB down.
  EXPECT_LT(db(rms / (0.5 / std::sqrt(2.0))), -60.0);
  EXPECT_LT(db(amplitude_at(out, 6000.0, edge, out.size()) / 0.5), -60.0);
}

TEST(Resample, ConstantKeepsItsLevelAfterTheSilentLeadIn) {
  for (std::uint32_t rate : {8000u, 44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const auto out = run(std::vector<float>(rate, 0.25f), rate);
    // From this output on, every tap lies inside the input: 130/3 + 1 gives 44 at 48 kHz, and
    // 130/0.5 + 1 gives 261 at 8 kHz.
    const std::size_t edge = static_cast<std::size_t>(130.0 / step(rate)) + 1;
    ASSERT_GT(out.size(), edge);
    // Early outputs see the silence before the recording.
    EXPECT_GT(std::abs(out[0] - 0.25f), 0.01f);
    for (std::size_t j = edge; j < out.size(); ++j) ASSERT_NEAR(out[j], 0.25f, 1e-6f) << j;
  }
}

TEST(Resample, ThreadsGiveTheSameBits) {
  for (std::uint32_t rate : {44100u, 44101u, 48000u}) {
    // The single-thread run is the reference; the default, 3 and 7 threads must reproduce it bit
    // for bit.
    const auto in = noise(rate * 20 + 17, 11);
    const auto one = run(in, rate, 1);
    ASSERT_EQ(one.size(), expected_count(in.size(), rate));
    for (unsigned threads : {0u, 3u, 7u}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << threads << " threads");
      const auto many = run(in, rate, threads);
      ASSERT_EQ(many.size(), one.size());
      EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(float)), 0);
    }
  }
}

// The inputs that output j's taps weigh, from the exact position: n-127 .. n+128, and n+129
// when the position lies between sub-filter 255 and the next input's sub-filter 0.
struct Reach {
  long long first, last;
};
Reach reach_of(std::size_t j, std::uint32_t rate) {
  // This is the exact position scaled by 256·16000 in integers, since (−1 + 1/256)·256·16000 =
  // −255·16000.
  const long long num = static_cast<long long>(j + 1) * rate * 256 - 255LL * 16000;
  const long long den = 256LL * 16000;
  // Floor division: n is the input index at or before the position, and r/16000 is its sub-filter,
  // from 0 to 255. At 8 kHz, j = 0 gives num = −2,032,000, so n = −1, r = 2,064,000, sub-filter
  // 129 (position ≈ −0.496) and a reach of −128..127.
  long long n = num / den, r = num % den;
  if (r < 0) {
    r += den;
    --n;
  }
  // A non-zero r % 16000 means the position lies strictly past the sub-filter point.
  const bool extra = r / 16000 == 255 && r % 16000 != 0;
  return Reach{n - 127, n + 128 + (extra ? 1 : 0)};
}

// Passes both the thread count and the unit; a failure message names the unit.
std::vector<float> run_on(std::span<const float> in, std::uint32_t rate, VectorUnit unit, unsigned threads = 0) {
  auto r = resample_to_target(in, rate, ResampleOptions{threads, unit});
  EXPECT_TRUE(r.ok()) << vector_unit_name(unit) << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::vector<float>(r->begin(), r->end()) : std::vector<float>{};
}

TEST(Resample, EveryVectorUnitGivesTheSameBitsWhereverTheInputLies) {
  // Each unit reads the aligned blocks around a window, so the input is also moved to every
  // offset within a block; the baseline computes the fused multiply-adds without the instruction.
  // Long enough for outputs that share a filter to fill whole blocks at every rate (44.1 kHz:
  // 16 windows 7056 values apart), where neighbouring positions are computed together.
  const auto units = available_vector_units();
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 44101u, 48000u, 96000u}) {
    // Three seconds plus 7 values at most rates, and eleven seconds plus 7 at 11025 Hz.
    const std::size_t n = rate == 11025 ? rate * 11 + 7 : rate * 3 + 7;
    const auto values = noise(n, rate);
    // Sixteen spare floats let the same values be shifted by up to 15 places within one buffer.
    std::vector<float> room(n + 16);
    std::copy(values.begin(), values.end(), room.begin());
    // The reference is the baseline unit on one thread at offset 0.
    const auto want = run_on(std::span<const float>(room.data(), n), rate, VectorUnit::Baseline, 1);
    ASSERT_EQ(want.size(), expected_count(n, rate));
    for (std::size_t offset : {0u, 1u, 3u, 8u, 15u}) {
      std::copy(values.begin(), values.end(), room.begin() + offset);
      const std::span<const float> in(room.data() + offset, n);
      for (VectorUnit unit : units) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << vector_unit_name(unit) << ", offset " << offset);
        const auto got = run_on(in, rate, unit);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
      }
    }
  }
}

TEST(Resample, NotFiniteInputReachesExactlyTheOutputsWhoseTapsWeighIt) {
  for (std::uint32_t rate : {8000u, 44100u, 44101u, 48000u}) {
    auto in = noise(6000, 5);
    const std::size_t bad = 3001;
    // One NaN near the middle, far from both ends.
    in[bad] = std::numeric_limits<float>::quiet_NaN();
    for (VectorUnit unit : available_vector_units()) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << vector_unit_name(unit));
      const auto out = run_on(in, rate, unit);
      ASSERT_EQ(out.size(), expected_count(in.size(), rate));
      std::size_t reached = 0;
      for (std::size_t j = 0; j < out.size(); ++j) {
        const Reach w = reach_of(j, rate);
        const bool covers = w.first <= static_cast<long long>(bad) && static_cast<long long>(bad) <= w.last;
        // Every unit must give NaN exactly at the outputs whose reach covers the bad value, and
        // nowhere else.
        ASSERT_EQ(std::isnan(out[j]), covers) << "output " << j;
        reached += covers;
      }
      // Ensures the NaN really reached some outputs, so the check above is not vacuous.
      EXPECT_GT(reached, 0u);
    }
  }
}

TEST(Resample, IntoACallersBufferGivesWhatAFreshOneGets) {
  const auto in = noise(48000 * 3 + 11, 9);
  const auto fresh = run(in, 48000);
  // The buffer is prefilled with 123, so any output the call leaves unwritten would differ from
  // the fresh run.
  std::vector<float> mine(resampled_length(in.size(), 48000), 123.0f);
  ASSERT_EQ(mine.size(), fresh.size());
  ASSERT_TRUE(resample_into(in, 48000, mine).ok());
  EXPECT_EQ(std::memcmp(mine.data(), fresh.data(), fresh.size() * sizeof(float)), 0);

  // One element too long: the call must refuse it and name the expected count in its text.
  std::vector<float> wrong(fresh.size() + 1);
  const Status s = resample_into(in, 48000, wrong);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find(std::to_string(fresh.size())), std::string::npos) << s.error();
}

TEST(Resample, AUnitTheProcessorLacksIsAnError) {
  const auto units = available_vector_units();
  // Baseline always comes last in the list of available units.
  ASSERT_EQ(units.back(), VectorUnit::Baseline);
  bool tried = false;
  for (VectorUnit unit : {VectorUnit::Avx512, VectorUnit::Avx2}) {
    // Only units this processor lacks are tried; on a processor that has both there is nothing to
    // refuse, hence the skip.
    if (std::find(units.begin(), units.end(), unit) != units.end()) continue;
    tried = true;
    const auto r = resample_to_target(noise(2000, 1), 48000, ResampleOptions{0, unit});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(vector_unit_name(unit)), std::string::npos);
  }
  if (!tried) GTEST_SKIP() << "this processor has every vector unit";
}

TEST(Resample, ZeroRateIsAnErrorNotACrash) {
  // A rate of 0 must come back as an error with a message.
  const auto r = resample_to_target(std::vector<float>(1000, 0.1f), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace vz::engine
