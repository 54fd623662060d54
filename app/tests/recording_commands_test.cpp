// The recording commands as the command table answers them.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "vz/app/commands.hpp"
#include "vz/engine/recording.hpp"
#include "vz/platform/fakes/fake_audio.hpp"

namespace {

using namespace vz;
using namespace vz::app;
using platform::FakeAudioSystem;
using platform::SampleFormat;
using platform::StreamConfig;

// Registers the recording commands against a fresh VoiceState and a fake audio system whose script
// offers a 16000 Hz mono float stream. The references give tests direct access to the same shared
// objects.
struct Fixture {
  CommandTable table;
  std::shared_ptr<engine::VoiceState> voice_ptr = std::make_shared<engine::VoiceState>();
  std::shared_ptr<FakeAudioSystem> audio_ptr = std::make_shared<FakeAudioSystem>();
  engine::VoiceState& voice = *voice_ptr;
  FakeAudioSystem& audio = *audio_ptr;

  Fixture() {
    register_recording_commands(table, RecordingServices{voice_ptr, audio_ptr});
    // A later test changes the config before starting, so what matters is the value at start time,
    // not at registration.
    audio.script.config = StreamConfig{16000, 1, SampleFormat::F32};
  }

  // ("ok", JSON text) or ("err", text)
  std::pair<std::string, std::string> call(const std::string& name) {
    std::optional<Result<JsonText>> answer;
    // The reply writes into a local, so finding it filled right after the call proves the command
    // answered synchronously.
    bool handled = table.invoke_handler(name, Args(), [&](Result<JsonText> r) { answer = std::move(r); });
    EXPECT_TRUE(handled) << name;
    EXPECT_TRUE(answer.has_value()) << name << " must answer before returning";
    if (!answer) return {"none", ""};
    if (answer->ok()) return {"ok", answer->value()};
    return {"err", answer->error()};
  }
};

using Answer = std::pair<std::string, std::string>;

TEST(RecordingCommands, AnswerNullThenLevelsThenTheSamplesArray) {
  // A second start is answered with null again. 160 samples of 0.125 give level 0.5. Stop returns
  // every sample since start, writing NaN as null and each float in its shortest form. Stop also
  // ends recording, so the level drops back to 0 and a second stop fails.
  Fixture f;
  EXPECT_EQ(f.call("current_level"), Answer("ok", "0"));
  EXPECT_EQ(f.call("start_recording"), Answer("ok", "null"));
  EXPECT_EQ(f.call("start_recording"), Answer("ok", "null"));
  ASSERT_TRUE(f.audio.deliver_f32(std::vector<float>(160, 0.125f)));
  EXPECT_EQ(f.call("current_level"), Answer("ok", "0.5"));
  ASSERT_TRUE(f.audio.deliver_f32({0.1f, std::numeric_limits<float>::quiet_NaN(), -1.000030517578125f}));
  std::string expected = "[";
  for (int i = 0; i < 160; ++i) expected += "0.125,";
  expected += "0.1,null,-1.0000305]";
  EXPECT_EQ(f.call("stop_recording"), Answer("ok", expected));
  EXPECT_EQ(f.call("current_level"), Answer("ok", "0"));
  EXPECT_EQ(f.call("stop_recording"), Answer("err", "not recording"));
}

TEST(RecordingCommands, StopBeforeAnyBufferAnswersAnEmptyArray) {
  Fixture f;
  ASSERT_EQ(f.call("start_recording"), Answer("ok", "null"));
  EXPECT_EQ(f.call("stop_recording"), Answer("ok", "[]"));
}

TEST(RecordingCommands, StartFailuresAnswerTheirTextUnchanged) {
  Fixture f;
  // With no device, start fails with the fake's text. With an I32 format it logs the device line
  // to stderr and then fails. Either way recording never starts, so stop fails.
  f.audio.script.has_device = false;
  EXPECT_EQ(f.call("start_recording"), Answer("err", "no input device"));
  f.audio.script.has_device = true;
  f.audio.script.config = StreamConfig{48000, 2, SampleFormat::I32};
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.call("start_recording"), Answer("err", "unsupported sample format: I32"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[voice] input device: Fake Microphone | rate 48000 | channels 2 | format I32\n");
  EXPECT_EQ(f.call("stop_recording"), Answer("err", "not recording"));
}

TEST(RecordingCommands, AllThreeRunOnTheMainThreadAndIgnoreArguments) {
  Fixture f;
  std::optional<Result<JsonText>> answer;
  // Unknown arguments are ignored, and the answer is already there on return, which is how running
  // on the main thread is observed.
  ASSERT_TRUE(f.table.invoke_handler("start_recording", Args(R"({"state":1,"x":[1,2]})"),
                                     [&](Result<JsonText> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok());
  EXPECT_TRUE(f.audio.stream_playing());
}

}  // namespace
