#pragma once
// An audio system for unit tests: a scripted default device whose stream delivers the buffers
// the test hands it, on the test's thread (or any thread the test chooses), and whose every
// step can be made to fail.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/platform/audio.hpp"

namespace vz::platform {

class FakeAudioSystem final : public AudioSystem {
 public:
  struct Script {
    bool has_device = true;
    std::optional<std::string> name = std::string("Fake Microphone");  // nothing: the query fails
    Result<StreamConfig> config = StreamConfig{48000, 2, SampleFormat::F32};
    std::optional<std::string> build_error;  // building a stream fails with this text
    std::optional<std::string> play_error;   // starting it fails with this text
  };

  FakeAudioSystem();
  ~FakeAudioSystem() override;

  // Read at each call, so a test may change it between calls.
  Script script;

  Result<std::unique_ptr<InputDevice>> default_input_device() override;

  int devices_opened() const;
  int streams_built() const;
  // The last stream built: whether it still exists and whether it was started.
  bool stream_alive() const;
  bool stream_playing() const;
  // The configuration and the value type of the last stream built ("F32", "I16", "U16").
  StreamConfig built_config() const;
  std::string built_type() const;

  // Hands one buffer to the live, started stream, if its value type matches. False when nothing
  // was delivered.
  bool deliver_f32(const std::vector<float>& values);
  bool deliver_i16(const std::vector<std::int16_t>& values);
  bool deliver_u16(const std::vector<std::uint16_t>& values);
  // Makes the live stream report a failure through its error callback.
  bool report_error(const std::string& text);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vz::platform
