// Decoding states kept between calls must decode exactly as fresh ones: every transcript of a
// cache whose states are reused, one call after another and side by side, is compared with the
// transcript of the same samples by a context loaded for that call alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vz/engine/transcribe.hpp"

namespace {

using vz::engine::decoding_states;
using vz::engine::load_whisper_model;
using vz::engine::ModelCache;
using vz::engine::transcribe_samples;

class DecodingStates : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vz-states-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new std::string(tmpl);
    // Two windows' worth of segments, so that a longer earlier call would show in a shorter one.
    generate("segments.bin", "--seed 5 --phrase '<0>| Hello| world|<10>|<10>| again|<50>'");
    // Random weights decode audio-dependent tokens that fail the recogniser's thresholds, so it
    // falls back to raised temperatures, which draw on the state's random generator.
    generate("random.bin", "--seed 11");
  }
  static void TearDownTestSuite() {
    (void)std::system(("rm -rf '" + *dir_ + "'").c_str());
    delete dir_;
  }
  static void generate(const std::string& name, const std::string& options) {
    const std::string cmd = std::string(VZ_MODEL_GEN) + " --out '" + path(name) + "' " + options + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }

  static std::vector<std::vector<float>> inputs() {
    std::vector<std::vector<float>> v;
    auto tone = [](double seconds, double hz) {
      std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
      for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * i / 16000.0) * std::sin(M_PI * i / s.size()));
      }
      return s;
    };
    v.push_back(tone(31.0, 220));
    v.push_back(tone(1.0, 440));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> noise(8000);
    for (float& x : noise) x = u(rng);
    v.push_back(noise);
    v.push_back(tone(2.5, 150));
    return v;
  }

  // What a context of its own, and so a state never used before, makes of the samples.
  static std::string fresh(const std::string& model, const std::vector<float>& samples) {
    ModelCache cache(load_whisper_model);
    auto r = transcribe_samples(cache, samples, model, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : "<" + r.error() + ">";
  }

  static std::string* dir_;
};
std::string* DecodingStates::dir_ = nullptr;

std::string call(ModelCache& cache, const std::string& model, const std::vector<float>& samples) {
  auto r = transcribe_samples(cache, samples, model, std::nullopt);
  return r.ok() ? *r : "<" + r.error() + ">";
}

TEST_F(DecodingStates, ReusedStatesGiveTheTranscriptsOfFreshOnesCallAfterCall) {
  for (const char* name : {"segments.bin", "random.bin"}) {
    const std::string model = path(name);
    auto in = inputs();
    // Random weights decode up to the recogniser's limits at every temperature: short inputs.
    if (std::string(name) == "random.bin") in = {in[2]};
    std::vector<std::string> expected;
    for (const auto& s : in) expected.push_back(fresh(model, s));
    if (std::string(name) == "segments.bin") {
      EXPECT_NE(expected[0], expected[1]) << "two windows give more text than one";
    }

    ModelCache cache(load_whisper_model);
    // Every input after every other, longest first and last.
    for (int round = 0; round < (std::string(name) == "random.bin" ? 1 : 2); ++round) {
      for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(call(cache, model, in[i]), expected[i]) << name << " round " << round << " input " << i;
      }
      EXPECT_EQ(call(cache, model, in[0]), expected[0]) << name << " round " << round;
    }
    auto context = cache.acquire(model);
    ASSERT_TRUE(context.ok());
    const auto states = decoding_states(*context);
    if (std::string(name) == "segments.bin") {
      EXPECT_EQ(states.made, 1u) << "one state served every call";
      EXPECT_EQ(states.idle, 1u);
    } else {
      EXPECT_GT(states.made, 1u) << "a call that fell back leaves its state unused by the next";
    }
  }
}

TEST_F(DecodingStates, ConcurrentCallsEachDecodeOnAStateOfTheirOwn) {
  const std::string model = path("segments.bin");
  const auto in = inputs();
  std::vector<std::string> expected;
  for (const auto& s : in) expected.push_back(fresh(model, s));

  ModelCache cache(load_whisper_model);
  constexpr int kThreads = 3;
  constexpr int kCalls = 4;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int c = 0; c < kCalls; ++c) got[t].push_back(call(cache, model, in[(t + c) % in.size()]));
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int c = 0; c < kCalls; ++c) {
      EXPECT_EQ(got[t][c], expected[(t + c) % in.size()]) << "thread " << t << " call " << c;
    }
  }
  auto context = cache.acquire(model);
  ASSERT_TRUE(context.ok());
  const auto states = decoding_states(*context);
  EXPECT_GE(states.made, 1u);
  EXPECT_LE(states.made, static_cast<std::size_t>(kThreads)) << "no more states than calls at once";
  EXPECT_EQ(states.idle, states.made) << "every state given back";

  // A call after them reuses one of those states.
  EXPECT_EQ(call(cache, model, in[1]), expected[1]);
  EXPECT_EQ(decoding_states(*context).made, states.made);
}

TEST_F(DecodingStates, AContextLoadedAgainStartsWithNoStates) {
  const std::string model = path("segments.bin");
  ModelCache cache(load_whisper_model);
  auto first = cache.acquire(model);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(decoding_states(*first).made, 0u);
  EXPECT_EQ(call(cache, model, inputs()[1]), fresh(model, inputs()[1]));
  EXPECT_EQ(decoding_states(*first).idle, 1u);
  auto again = load_whisper_model(model.c_str());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(decoding_states(*again).made, 0u);
}

}  // namespace
