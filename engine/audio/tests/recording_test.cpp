/*
 * Tests for microphone recording, driven two ways. The capture callbacks, the level, the cap and
 * mix_down are called directly on a CaptureContext that no stream holds. start_recording,
 * current_level and stop_recording run against FakeAudioSystem, whose deliver_* calls feed the
 * callback that start_recording built. Within one test, a VoiceState must be started before the
 * fake can deliver, and stopped before its samples can be read. The tests compare floats by value
 * or, where a signed zero or exact rounding matters, by bit pattern.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vz/engine/recording.hpp"
#include "vz/platform/fakes/fake_audio.hpp"

namespace {

using namespace vz;
using namespace vz::engine;
using platform::FakeAudioSystem;
using platform::SampleFormat;
using platform::StreamConfig;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Builds a context that is not attached to any stream. The default cap of 1,000,000 values is far
// above any buffer these tests send, so nothing is cut unless a test passes a smaller cap.
CaptureContext make_context(std::uint64_t max_samples = 1'000'000) {
  return CaptureContext{std::make_shared<RecordingBuffer>(), std::make_shared<LevelCell>(), max_samples};
}

// Copies the values out under the buffer's lock, so that the guard is released before the
// comparison runs.
std::vector<float> contents(const CaptureContext& ctx) {
  auto samples = ctx.buffer->samples.lock();
  return std::vector<float>(samples->begin(), samples->end());
}

// Leaves the lock poisoned, as a holder that failed inside would.
template <class T>
void poison(PoisonMutex<T>& m) {
  // The guard is still alive while the exception unwinds through this scope, and the later
  // poisoned-lock tests depend on that leaving the lock poisoned.
  try {
    auto g = m.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Dereferences the guard without a poisoned check, so it is only called on a VoiceState whose own
// lock is intact.
bool idle(VoiceState& state) { return !state.recording.lock()->has_value(); }

// At 16 kHz stop's result is the mono values themselves.
StreamConfig at_16k(std::uint16_t channels = 1, SampleFormat format = SampleFormat::F32) {
  // The fields are in the order rate, channels, format.
  return StreamConfig{16000, channels, format};
}

// ---- conversion ------------------------------------------------------------------------------

TEST(CaptureCallbacks, SignedSixteenBitDividesBy32767WithoutClamping) {
  struct Case {
    std::int16_t in;
    float out;
  };
  // -32768 / 32767 gives -1.000030517578125: nothing clamps, so one value falls just below -1. The
  // value 32767 lands on exactly 1.
  const Case cases[] = {{-32768, -1.000030517578125f}, {32767, 1.0f}, {0, 0.0f}, {-32767, -1.0f}};
  std::vector<std::int16_t> in;
  for (const auto& c : cases) in.push_back(c.in);
  auto ctx = make_context();
  capture_callback_i16(ctx, in.data(), in.size());
  auto out = contents(ctx);
  ASSERT_EQ(out.size(), std::size(cases));
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << "input " << cases[i].in;
}

TEST(CaptureCallbacks, UnsignedSixteenBitMapsOntoMinusOneToOne) {
  struct Case {
    std::uint16_t in;
    float out;
  };
  // (x / 65535) * 2 - 1 sends 0 to -1 and 65535 to 1. 32768 lies one step above the middle, so it
  // comes out just above zero instead of on it.
  const Case cases[] = {{0, -1.0f}, {32768, 0.0000152587890625f}, {65535, 1.0f}};
  std::vector<std::uint16_t> in;
  for (const auto& c : cases) in.push_back(c.in);
  auto ctx = make_context();
  capture_callback_u16(ctx, in.data(), in.size());
  auto out = contents(ctx);
  ASSERT_EQ(out.size(), std::size(cases));
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << "input " << cases[i].in;
}

TEST(CaptureCallbacks, FloatsPassUnchangedIncludingOutOfRangeValues) {
  // EXPECT_EQ on vectors compares with ==, for which -0.0f equals +0.0f. This case therefore
  // checks that out-of-range values pass through, not the sign of zero.
  const std::vector<float> in = {1.5f, -2.25f, 0.1f, -0.0f};
  auto ctx = make_context();
  capture_callback_f32(ctx, in.data(), in.size());
  EXPECT_EQ(contents(ctx), in);
}

// ---- level -----------------------------------------------------------------------------------

TEST(Level, RootMeanSquareTimesFourClampedToOne) {
  struct Case {
    const char* what;
    std::vector<float> buffer;
    float level;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Worked levels: an RMS of 0.125 times 4 gives 0.5. A buffer of 0.25 reaches exactly 1.0, and
  // 0.9 gives 3.6, which is clamped. The half-zero buffer has a mean square of 0.03125. A NaN
  // makes the sum NaN, and !(NaN <= 1) sends it to 1. The sign of the values never matters because
  // they are squared.
  const Case cases[] = {
      {"all 0.125", std::vector<float>(480, 0.125f), 0.5f},
      {"all -0.125", std::vector<float>(480, -0.125f), 0.5f},
      {"all 0.25", std::vector<float>(480, 0.25f), 1.0f},
      {"all 0.9", std::vector<float>(7, 0.9f), 1.0f},
      {"half 0.25 half zero", {0.25f, 0.0f, 0.25f, 0.0f}, std::sqrt(0.03125f) * 4.0f},
      {"a NaN", {0.0f, nan, 0.0f}, 1.0f},
      {"silence", std::vector<float>(64, 0.0f), 0.0f},
  };
  for (const auto& c : cases) {
    auto ctx = make_context();
    on_input_buffer(ctx, c.buffer.data(), c.buffer.size());
    EXPECT_EQ(ctx.level->load(), c.level) << c.what;
  }
}

TEST(Level, EachBufferReplacesTheLastAndAnEmptyOneLeavesIt) {
  auto ctx = make_context();
  EXPECT_EQ(ctx.level->load(), 0.0f);
  std::vector<float> loud(100, 0.125f), quiet(100, 0.0f);
  on_input_buffer(ctx, loud.data(), loud.size());
  EXPECT_EQ(ctx.level->load(), 0.5f);
  // With a count of zero the level block is skipped, so the previous 0.5 stays.
  on_input_buffer(ctx, loud.data(), 0);
  EXPECT_EQ(ctx.level->load(), 0.5f);
  on_input_buffer(ctx, quiet.data(), quiet.size());
  EXPECT_EQ(ctx.level->load(), 0.0f);
}

// ---- the cap ---------------------------------------------------------------------------------

TEST(Cap, TheCrossingBufferFillsTheCapExactlyAndLaterOnesAreDroppedWhileTheLevelGoesOn) {
  // With a cap of 10, a and b fill 8 values. c crosses the cap, so take = min(4, 10 - 8) = 2, and
  // only 9 and 10 are kept.
  auto ctx = make_context(10);
  const std::vector<float> a = {1, 2, 3, 4}, b = {5, 6, 7, 8}, c = {9, 10, 11, 12};
  on_input_buffer(ctx, a.data(), a.size());
  on_input_buffer(ctx, b.data(), b.size());
  on_input_buffer(ctx, c.data(), c.size());
  EXPECT_EQ(contents(ctx), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // After the cap, on_input_buffer returns before appending, but only after storing the level. The
  // level therefore keeps following each buffer, up to 0.5 here and back to 0 below.
  std::vector<float> later(50, 0.125f);
  on_input_buffer(ctx, later.data(), later.size());
  EXPECT_EQ(contents(ctx).size(), 10u);
  EXPECT_EQ(ctx.level->load(), 0.5f);
  std::vector<float> silent(50, 0.0f);
  on_input_buffer(ctx, silent.data(), silent.size());
  EXPECT_EQ(ctx.level->load(), 0.0f);
}

// 2 × 48000 × 600 = 57,600,000 and 1 × 16000 × 600 = 9,600,000. The last product, about 1.7e17,
// fits in 64 bits.
TEST(Cap, CountsValuesOfAllChannelsInSixtyFourBits) {
  EXPECT_EQ(max_samples_for(2, 48000), 57'600'000u);
  EXPECT_EQ(max_samples_for(1, 16000), 9'600'000u);
  // Would wrap in 32 bits.
  EXPECT_EQ(max_samples_for(65535, 4'294'967'295u), 168'882'409'006'695'000u);
}

TEST(Cap, ARecordingLongerThanTenMinutesKeepsExactlyTenMinutes) {
  FakeAudioSystem fake;
  fake.script.config = at_16k();
  VoiceState state;
  ASSERT_TRUE(start_recording(state, fake).ok());
  // 9,600,000 values, ten minutes of mono audio at 16 kHz.
  const std::size_t cap = 16000 * 600;
  const std::size_t chunk = 1'000'003;  // does not divide the cap
  std::vector<float> buffer(chunk);
  std::size_t sent = 0;
  // This sends 12 chunks, 12,000,036 values in all. The tenth chunk starts at 9,000,027 and only
  // 599,973 of its values are kept. The eleventh and twelfth chunks are dropped whole.
  while (sent < cap + 2 * chunk) {
    for (std::size_t i = 0; i < chunk; ++i) buffer[i] = static_cast<float>((sent + i) % 1000) / 1000.0f;
    ASSERT_TRUE(fake.deliver_f32(buffer));
    sent += chunk;
  }
  std::vector<float> loud(160, 0.125f);
  ASSERT_TRUE(fake.deliver_f32(loud));
  EXPECT_EQ(current_level(state), 0.5f);

  auto samples = stop_recording(state);
  ASSERT_TRUE(samples.ok()) << samples.error();
  ASSERT_EQ(samples->size(), cap);
  EXPECT_EQ((*samples)[cap - 1], static_cast<float>((cap - 1) % 1000) / 1000.0f);
  // Each value encodes its position modulo 1000. The last kept value and the value at the first
  // chunk boundary show that the kept values are an unbroken prefix.
  EXPECT_EQ((*samples)[chunk], static_cast<float>(chunk % 1000) / 1000.0f);
}

// ---- mix-down --------------------------------------------------------------------------------

TEST(MixDown, OneValuePerFrameDividedByTheFullChannelCount) {
  struct Case {
    const char* what;
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> out;
  };
  // Worked cases: (0.5 + 0.25) / 2 = 0.375. In the 3-channel case, the lone 0.9 of the short frame
  // is divided by 3, not by 1. Six -0 values summed from +0 give +0, which the bit comparison
  // distinguishes from -0. For 5 channels, 1..5 gives 15 / 5 = 3, and the short frame 6 + 7 gives
  // 13 / 5.
  const Case cases[] = {
      {"stereo", {0.5f, 0.25f, 1.0f, 0.0f}, 2, {0.375f, 0.5f}},
      {"3 channels, short last frame", {0.3f, 0.6f, 0.9f, 0.1f, 0.2f, 0.3f, 0.9f}, 3,
       {(0.3f + 0.6f + 0.9f) / 3.0f, (0.1f + 0.2f + 0.3f) / 3.0f, 0.9f / 3.0f}},
      {"stereo, odd count", {1.0f, 1.0f, 1.0f}, 2, {1.0f, 0.5f}},
      {"mono", {0.1f, -0.7f, 2.0f}, 1, {0.1f, -0.7f, 2.0f}},
      {"no channels", {0.1f, -0.7f}, 0, {0.1f, -0.7f}},
      {"empty stereo", {}, 2, {}},
      {"signed zeros sum from +0", {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f}, 3, {0.0f, 0.0f}},
      {"5 channels, short last frame", {1, 2, 3, 4, 5, 6, 7}, 5, {3.0f, 13.0f / 5.0f}},
  };
  for (const auto& c : cases) {
    Samples values = to_samples(c.in);
    mix_down(values, c.channels);
    ASSERT_EQ(values.size(), c.out.size()) << c.what;
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      // Compared bit for bit so that +0 and -0, and any difference in rounding, count as
      // different.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(c.out[i]))
          << c.what << " value " << i;
    }
  }
}

// Mixing where the values lie must read every value before it is overwritten: a long recording
// checked against sums taken from an untouched copy.
TEST(MixDown, InPlaceOverALongRecordingMatchesSumsOfAnUntouchedCopy) {
  for (std::uint16_t channels : {2, 3, 6}) {
    // One value past a whole number of frames, so each channel count ends with a one-value short
    // frame. Channel count 2 goes through the mix_frames<2> path, while 3 and 6 go through the
    // general loop.
    std::vector<float> in(channels * 100'003 + 1);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.37f * static_cast<float>(i)) * 0.8f;
    Samples values = to_samples(in);
    mix_down(values, channels);
    ASSERT_EQ(values.size(), (in.size() + channels - 1) / channels);
    for (std::size_t f = 0; f < values.size(); ++f) {
      float sum = 0.0f;
      // The sum is taken from +0 in the same order, and divided by the same count, so the result
      // must match bit for bit.
      for (std::size_t i = f * channels; i < std::min(in.size(), (f + 1) * channels); ++i) sum += in[i];
      ASSERT_EQ(std::bit_cast<std::uint32_t>(values[f]), std::bit_cast<std::uint32_t>(sum / channels))
          << channels << " channels, frame " << f;
    }
  }
}

// ---- start, level, stop ----------------------------------------------------------------------

TEST(Recording, StopReturnsTheMixedRecordingAndReleasesTheStreamFirst) {
  FakeAudioSystem fake;
  fake.script.config = at_16k(2);
  VoiceState state;
  ASSERT_TRUE(start_recording(state, fake).ok());
  EXPECT_TRUE(fake.stream_playing());
  EXPECT_EQ(fake.built_type(), "F32");
  EXPECT_EQ(fake.built_config().sample_rate, 16000u);
  EXPECT_EQ(fake.built_config().channels, 2u);
  // The second buffer completes the first frame's successor and then starts a frame it never
  // finishes. The values concatenate across buffers, giving 0.375, 0.5, and then 0.5 / 2 = 0.25
  // for the short last frame.
  ASSERT_TRUE(fake.deliver_f32({0.5f, 0.25f}));
  ASSERT_TRUE(fake.deliver_f32({1.0f, 0.0f, 0.5f}));

  auto samples = stop_recording(state);
  ASSERT_TRUE(samples.ok()) << samples.error();
  EXPECT_EQ(*samples, (std::vector<float>{0.375f, 0.5f, 0.25f}));
  // stop resets the stream before reading the buffer. After that, the fake reports the stream as
  // gone and refuses deliveries.
  EXPECT_FALSE(fake.stream_alive());
  EXPECT_FALSE(fake.deliver_f32({0.1f}));
  EXPECT_TRUE(idle(state));
}

// At a device rate other than 16 kHz the stop mixes down and resamples what was captured, bit
// for bit as the two steps give it on their own; a mono recording at 16 kHz comes back as it was.
TEST(Recording, StopGivesTheResampledMixOfEverythingCaptured) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
  };
  // Covers two channel counts above one, plain mono at 16 kHz, and mono needing only a resample.
  // Each buffer is 441 frames. Because the buffer size is a multiple of the channel count, i %
  // channels is the channel index, so each channel gets its own frequency.
  for (const Case c : {Case{48000, 2}, Case{44100, 3}, Case{16000, 1}, Case{22050, 1}}) {
    FakeAudioSystem fake;
    fake.script.config = StreamConfig{c.rate, c.channels, SampleFormat::F32};
    VoiceState state;
    ASSERT_TRUE(start_recording(state, fake).ok());
    std::vector<float> sent;
    std::vector<float> buffer(441 * c.channels);
    for (int b = 0; b < 150; ++b) {
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        // Indexing by sent.size() + i keeps the sine continuous across buffers.
        buffer[i] = 0.5f * std::sin(0.01f * static_cast<float>(sent.size() + i) * (1 + i % c.channels));
      }
      ASSERT_TRUE(fake.deliver_f32(buffer));
      sent.insert(sent.end(), buffer.begin(), buffer.end());
    }
    Samples mono = to_samples(sent);
    mix_down(mono, c.channels);
    auto expected = resample_to_target(mono, c.rate);
    ASSERT_TRUE(expected.ok());

    auto samples = stop_recording(state);
    ASSERT_TRUE(samples.ok()) << samples.error();
    ASSERT_EQ(samples->size(), expected->size()) << c.rate;
    ASSERT_GT(samples->size(), 0u);
    for (std::size_t i = 0; i < samples->size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>((*samples)[i]), std::bit_cast<std::uint32_t>((*expected)[i]))
          << c.rate << " Hz, sample " << i;
    }
    // Only this case skips both mix-down and resampling, so the values sent come back exactly.
    if (c.rate == 16000 && c.channels == 1) {
      EXPECT_EQ(*samples, sent);
    }
  }
}

TEST(Recording, EachSupportedFormatGetsItsOwnCallback) {
  {
    FakeAudioSystem fake;
    fake.script.config = at_16k(1, SampleFormat::I16);
    VoiceState state;
    ASSERT_TRUE(start_recording(state, fake).ok());
    EXPECT_EQ(fake.built_type(), "I16");
    // The stream was built with the I16 callback, so the fake refuses a float delivery.
    EXPECT_FALSE(fake.deliver_f32({0.5f}));
    ASSERT_TRUE(fake.deliver_i16({-32768, 32767}));
    auto samples = stop_recording(state);
    ASSERT_TRUE(samples.ok());
    EXPECT_EQ(*samples, (std::vector<float>{-1.000030517578125f, 1.0f}));
  }
  {
    FakeAudioSystem fake;
    fake.script.config = at_16k(1, SampleFormat::U16);
    VoiceState state;
    ASSERT_TRUE(start_recording(state, fake).ok());
    EXPECT_EQ(fake.built_type(), "U16");
    ASSERT_TRUE(fake.deliver_u16({0, 32768, 65535}));
    auto samples = stop_recording(state);
    ASSERT_TRUE(samples.ok());
    EXPECT_EQ(*samples, (std::vector<float>{-1.0f, 0.0000152587890625f, 1.0f}));
  }
}

TEST(Recording, StartWhileRecordingKeepsTheSameRecordingAndItsSamples) {
  FakeAudioSystem fake;
  fake.script.config = at_16k();
  VoiceState state;
  ASSERT_TRUE(start_recording(state, fake).ok());
  ASSERT_TRUE(fake.deliver_f32({0.1f, 0.2f}));
  CaptureStderr();
  // A start while recording returns success before opening a device, so it logs nothing and builds
  // no second stream. The buffer keeps its values and goes on filling.
  ASSERT_TRUE(start_recording(state, fake).ok());
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(fake.devices_opened(), 1);
  EXPECT_EQ(fake.streams_built(), 1);
  ASSERT_TRUE(fake.deliver_f32({0.3f}));
  auto samples = stop_recording(state);
  ASSERT_TRUE(samples.ok());
  EXPECT_EQ(*samples, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST(Recording, StopWhileIdleAndASecondStopFailWithNotRecording) {
  FakeAudioSystem fake;
  fake.script.config = at_16k();
  VoiceState state;
  // stop moves the recording out before checking it, so a stop on a state that never started and a
  // second stop give the same error.
  auto first = stop_recording(state);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "not recording");
  ASSERT_TRUE(start_recording(state, fake).ok());
  ASSERT_TRUE(fake.deliver_f32({0.25f}));
  ASSERT_TRUE(stop_recording(state).ok());
  auto again = stop_recording(state);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "not recording");
}

TEST(Recording, StopBeforeTheFirstBufferReturnsNoSamples) {
  for (std::uint32_t rate : {16000u, 48000u, 44100u}) {
    FakeAudioSystem fake;
    fake.script.config = StreamConfig{rate, 2, SampleFormat::F32};
    VoiceState state;
    ASSERT_TRUE(start_recording(state, fake).ok());
    auto samples = stop_recording(state);
    // An empty buffer goes through mix_down and, at 48 kHz and 44.1 kHz, through resampling, and
    // comes back as an empty success.
    ASSERT_TRUE(samples.ok()) << rate << ": " << samples.error();
    EXPECT_TRUE(samples->empty()) << rate;
  }
}

TEST(Recording, TheLogLineNamesTheDeviceAndItsConfiguration) {
  struct Case {
    std::optional<std::string> name;
    StreamConfig config;
    std::string line;
  };
  const Case cases[] = {
      {std::string("Built-in Microphone"), {48000, 2, SampleFormat::F32},
       "[voice] input device: Built-in Microphone | rate 48000 | channels 2 | format F32\n"},
      {std::nullopt, {44100, 1, SampleFormat::I16}, "[voice] input device: <unknown> | rate 44100 | channels 1 | format I16\n"},
  };
  for (const auto& c : cases) {
    FakeAudioSystem fake;
    // A nameless device is logged as <unknown>.
    fake.script.name = c.name;
    fake.script.config = c.config;
    VoiceState state;
    CaptureStderr();
    auto started = start_recording(state, fake);
    EXPECT_EQ(GetCapturedStderr(), c.line);
    EXPECT_TRUE(started.ok());
  }
}

TEST(Recording, EveryFailedStartLeavesTheStateEmptyAndALaterStartTriesAfresh) {
  struct Case {
    const char* what;
    void (*script)(FakeAudioSystem::Script&);
    std::string error;
    bool logs;  // the device line is written before the failure
  };
  // The cases follow the order of the steps in start_recording. A missing device and an unreadable
  // configuration fail before the log line. Unsupported formats, a refused build and a refused
  // play all fail after it. A failed play returns while the stream is still local, so the fake
  // sees it released.
  const Case cases[] = {
      {"no device", [](FakeAudioSystem::Script& s) { s.has_device = false; }, "no input device", false},
      {"configuration unreadable",
       [](FakeAudioSystem::Script& s) { s.config = err(std::string(platform::audio_error::kDeviceNotAvailable)); },
       std::string(platform::audio_error::kDeviceNotAvailable), false},
      {"I32", [](FakeAudioSystem::Script& s) { s.config = StreamConfig{48000, 2, SampleFormat::I32}; },
       "unsupported sample format: I32", true},
      {"I8", [](FakeAudioSystem::Script& s) { s.config = StreamConfig{48000, 2, SampleFormat::I8}; },
       "unsupported sample format: I8", true},
      {"I64", [](FakeAudioSystem::Script& s) { s.config = StreamConfig{48000, 2, SampleFormat::I64}; },
       "unsupported sample format: I64", true},
      {"U8", [](FakeAudioSystem::Script& s) { s.config = StreamConfig{48000, 2, SampleFormat::U8}; },
       "unsupported sample format: U8", true},
      {"U32", [](FakeAudioSystem::Script& s) { s.config = StreamConfig{48000, 2, SampleFormat::U32}; },
       "unsupported sample format: U32", true},
      {"U64", [](FakeAudioSystem::Script& s) { s.config = StreamConfig{48000, 2, SampleFormat::U64}; },
       "unsupported sample format: U64", true},
      {"F64", [](FakeAudioSystem::Script& s) { s.config = StreamConfig{48000, 2, SampleFormat::F64}; },
       "unsupported sample format: F64", true},
      {"build refused",
       [](FakeAudioSystem::Script& s) { s.build_error = std::string(platform::audio_error::kStreamConfigNotSupported); },
       std::string(platform::audio_error::kStreamConfigNotSupported), true},
      {"start refused",
       [](FakeAudioSystem::Script& s) { s.play_error = std::string(platform::audio_error::kStreamDeviceGone); },
       std::string(platform::audio_error::kStreamDeviceGone), true},
  };
  for (const auto& c : cases) {
    FakeAudioSystem fake;
    c.script(fake.script);
    VoiceState state;
    CaptureStderr();
    auto started = start_recording(state, fake);
    std::string log = GetCapturedStderr();
    ASSERT_FALSE(started.ok()) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
    // rfind at position 0 is a starts-with test. Only the prefix is compared because the format
    // name differs from case to case.
    EXPECT_EQ(log.rfind("[voice] input device: Fake Microphone | rate 48000 | channels 2 | format ", 0) == 0, c.logs)
        << c.what << ": " << log;
    EXPECT_TRUE(idle(state)) << c.what;
    EXPECT_FALSE(fake.stream_alive()) << c.what;
    EXPECT_EQ(current_level(state), 0.0f) << c.what;

    // No case ever places a recording in the state, so restoring the default script is enough for
    // a fresh start to succeed.
    fake.script = FakeAudioSystem::Script{};
    ASSERT_TRUE(start_recording(state, fake).ok()) << c.what;
    EXPECT_TRUE(fake.stream_playing()) << c.what;
  }
}

// Each start creates a new LevelCell and a new buffer, so a new recording reads level 0 and holds
// no earlier values.
TEST(Recording, CurrentLevelIsZeroWhileIdleAndAfterStopAndStartsAtZeroEachTime) {
  FakeAudioSystem fake;
  fake.script.config = at_16k();
  VoiceState state;
  EXPECT_EQ(current_level(state), 0.0f);
  ASSERT_TRUE(start_recording(state, fake).ok());
  EXPECT_EQ(current_level(state), 0.0f);
  ASSERT_TRUE(fake.deliver_f32(std::vector<float>(160, 0.125f)));
  EXPECT_EQ(current_level(state), 0.5f);
  ASSERT_TRUE(stop_recording(state).ok());
  EXPECT_EQ(current_level(state), 0.0f);
  ASSERT_TRUE(start_recording(state, fake).ok());
  EXPECT_EQ(current_level(state), 0.0f);
  auto samples = stop_recording(state);
  ASSERT_TRUE(samples.ok());
  EXPECT_TRUE(samples->empty()) << "a new recording starts with a new buffer";
}

TEST(Recording, AStreamErrorIsLoggedAndTheRecordingGoesOn) {
  FakeAudioSystem fake;
  fake.script.config = at_16k();
  VoiceState state;
  ASSERT_TRUE(start_recording(state, fake).ok());
  ASSERT_TRUE(fake.deliver_f32({0.25f}));
  CaptureStderr();
  // on_stream_error only writes a line; the stream stays in place and later buffers are still
  // appended.
  ASSERT_TRUE(fake.report_error(platform::audio_error::backend_specific("Connection terminated")));
  EXPECT_EQ(GetCapturedStderr(), "audio stream error: A backend-specific error has occurred: Connection terminated\n");
  ASSERT_TRUE(fake.deliver_f32({0.5f}));
  auto samples = stop_recording(state);
  ASSERT_TRUE(samples.ok());
  EXPECT_EQ(*samples, (std::vector<float>{0.25f, 0.5f}));
}

TEST(Recording, APoisonedStateFailsStartAndStopAndReadsLevelZero) {
  FakeAudioSystem fake;
  fake.script.config = at_16k();
  VoiceState state;
  ASSERT_TRUE(start_recording(state, fake).ok());
  ASSERT_TRUE(fake.deliver_f32(std::vector<float>(160, 0.125f)));
  ASSERT_EQ(current_level(state), 0.5f);
  // After the poisoning, current_level returns 0 although the cell still holds 0.5. start and stop
  // fail on the state lock before touching the device, so no second stream is built.
  poison(state.recording);

  EXPECT_EQ(current_level(state), 0.0f);
  auto started = start_recording(state, fake);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "poisoned lock: another task failed inside");
  auto stopped = stop_recording(state);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(fake.streams_built(), 1);
  EXPECT_EQ(current_level(state), 0.0f);
}

TEST(Recording, APoisonedBufferDropsLaterBuffersButKeepsTheLevelAndStopStillAnswers) {
  FakeAudioSystem fake;
  fake.script.config = at_16k();
  VoiceState state;
  ASSERT_TRUE(start_recording(state, fake).ok());
  ASSERT_TRUE(fake.deliver_f32({0.25f, -0.25f}));
  // The guard on the state lock lives to the end of this full expression, which keeps the
  // recording in place while its buffer's lock is poisoned.
  poison(state.recording.lock()->value().buffer->samples);

  ASSERT_TRUE(fake.deliver_f32(std::vector<float>(160, 0.125f)));
  // The level is stored before the buffer lock is checked, so it still follows the dropped buffer.
  EXPECT_EQ(current_level(state), 0.5f);
  auto samples = stop_recording(state);
  ASSERT_TRUE(samples.ok()) << samples.error();
  // stop_recording does not check the buffer's poisoned flag. It takes over the values that were
  // appended before the poisoning.
  EXPECT_EQ(*samples, (std::vector<float>{0.25f, -0.25f}));
  EXPECT_TRUE(idle(state));
  EXPECT_TRUE(start_recording(state, fake).ok()) << "the next recording has a buffer of its own";
  ASSERT_TRUE(fake.deliver_f32({0.5f}));
  auto next = stop_recording(state);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, (std::vector<float>{0.5f}));
}

TEST(Recording, StopWhileTheAudioThreadDeliversKeepsAGaplessPrefix) {
  FakeAudioSystem fake;
  fake.script.config = at_16k();
  VoiceState state;
  ASSERT_TRUE(start_recording(state, fake).ok());
  std::atomic<std::size_t> delivered{0};
  // Simulates the audio thread with 160-value buffers that number each value by its position. The
  // loop ends at the first delivery the fake refuses, which happens once stop has released the
  // stream.
  std::thread audio([&] {
    std::vector<float> buffer(160);
    for (std::size_t next = 0;; next += buffer.size()) {
      for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(next + i);
      if (!fake.deliver_f32(buffer)) return;
      delivered = next + buffer.size();
    }
  });
  while (delivered < 16000) std::this_thread::yield();
  auto samples = stop_recording(state);
  audio.join();
  ASSERT_TRUE(samples.ok());
  ASSERT_GE(samples->size(), 16000u);
  EXPECT_EQ(samples->size() % 160, 0u);
  for (std::size_t i = 0; i < samples->size(); ++i) ASSERT_EQ((*samples)[i], static_cast<float>(i));
  // The counter is stored only after a delivery succeeds, and join makes that store visible here.
  // The equality therefore requires every accepted buffer to be in the result, and no buffer after
  // the stream was released.
  EXPECT_EQ(samples->size(), delivered.load());
}

}  // namespace
