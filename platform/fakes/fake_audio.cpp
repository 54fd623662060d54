/*
 * Implements the fake audio system around one State, held by shared_ptr in the system, in each
 * device and in each stream. Building a stream installs its callbacks in State and makes its new
 * id the live one, and play marks it as playing. deliver and report_error call the installed
 * callbacks under the State mutex, and destroying the live stream clears them. An older stream
 * destroyed after a newer one was built leaves State untouched, because its id no longer matches.
 */
#include "vz/platform/fakes/fake_audio.hpp"

#include <utility>

namespace vz::platform {

struct FakeAudioSystem::State {
  // Held while a callback runs and while a stream goes away, as a real audio thread would be.
  mutable std::mutex m;
  // Counts of successful default_input_device calls and of built streams; the stream count also
  // supplies stream ids.
  int devices = 0;
  int streams = 0;
  std::uint64_t live_id = 0;  // 0: no stream
  bool playing = false;
  StreamConfig config;
  std::string type;
  DataCallback<float> f32;
  DataCallback<std::int16_t> i16;
  DataCallback<std::uint16_t> u16;
  ErrorCallback error;
};

namespace {

class FakeStream final : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioSystem::State> s, std::uint64_t id, std::optional<std::string> play_error)
      : state_(std::move(s)), id_(id), play_error_(std::move(play_error)) {}
  // Taking the mutex makes destruction wait for any callback running in deliver or report_error,
  // so no callback of this stream runs after the destructor returns.
  ~FakeStream() override {
    std::lock_guard<std::mutex> g(state_->m);
    if (state_->live_id != id_) return;
    state_->live_id = 0;
    state_->playing = false;
    state_->f32 = nullptr;
    state_->i16 = nullptr;
    state_->u16 = nullptr;
    state_->error = nullptr;
  }
  Status play() override {
    // The scripted play failure returns before State is touched, so the stream stays not playing.
    if (play_error_) return err(*play_error_);
    std::lock_guard<std::mutex> g(state_->m);
    // Only the live stream can start; play on a stale stream succeeds but changes nothing.
    if (state_->live_id == id_) state_->playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeAudioSystem::State> state_;
  std::uint64_t id_;
  std::optional<std::string> play_error_;
};

class FakeDevice final : public InputDevice {
 public:
  // The script is copied when the device is made, so later changes to FakeAudioSystem::script do
  // not affect an existing device.
  FakeDevice(std::shared_ptr<FakeAudioSystem::State> s, FakeAudioSystem::Script script)
      : state_(std::move(s)), script_(std::move(script)) {}

  Result<std::string> name() override {
    if (!script_.name) return err("the fake device has no name");
    return *script_.name;
  }
  Result<StreamConfig> default_input_config() override { return script_.config; }

  Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig& c, DataCallback<float> d,
                                                              ErrorCallback e) override {
    // The installer captures d by reference, which holds because build calls it before returning.
    return build(c, "F32", [&](FakeAudioSystem::State& s) { s.f32 = std::move(d); }, std::move(e));
  }
  Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig& c, DataCallback<std::int16_t> d,
                                                              ErrorCallback e) override {
    return build(c, "I16", [&](FakeAudioSystem::State& s) { s.i16 = std::move(d); }, std::move(e));
  }
  Result<std::unique_ptr<InputStream>> build_input_stream_u16(const StreamConfig& c, DataCallback<std::uint16_t> d,
                                                              ErrorCallback e) override {
    return build(c, "U16", [&](FakeAudioSystem::State& s) { s.u16 = std::move(d); }, std::move(e));
  }

 private:
  template <class Install>
  Result<std::unique_ptr<InputStream>> build(const StreamConfig& c, const char* type, Install install,
                                             ErrorCallback e) {
    // A scripted build failure returns before the lock is taken, so counters and the previous live
    // stream stay as they were.
    if (script_.build_error) return err(*script_.build_error);
    std::lock_guard<std::mutex> g(state_->m);
    // Pre-increment makes the first id 1, keeping 0 free to mean that no stream is live.
    std::uint64_t id = static_cast<std::uint64_t>(++state_->streams);
    state_->live_id = id;
    state_->playing = false;
    state_->config = c;
    state_->type = type;
    // All three data callbacks are cleared before one is installed, so only the requested value
    // type can receive buffers.
    state_->f32 = nullptr;
    state_->i16 = nullptr;
    state_->u16 = nullptr;
    install(*state_);
    state_->error = std::move(e);
    return std::unique_ptr<InputStream>(new FakeStream(state_, id, script_.play_error));
  }

  std::shared_ptr<FakeAudioSystem::State> state_;
  FakeAudioSystem::Script script_;
};

// The pointer-to-member picks which callback to call. The result is false when no stream is live,
// it was not started, or no callback of that type is installed, for example deliver_i16 to an F32
// stream.
template <class T>
bool deliver(FakeAudioSystem::State& s, DataCallback<T> FakeAudioSystem::State::*cb, const std::vector<T>& v) {
  std::lock_guard<std::mutex> g(s.m);
  if (!s.live_id || !s.playing || !(s.*cb)) return false;
  (s.*cb)(v.data(), v.size());
  return true;
}

}  // namespace

FakeAudioSystem::FakeAudioSystem() : state_(std::make_shared<State>()) {}
FakeAudioSystem::~FakeAudioSystem() = default;

Result<std::unique_ptr<InputDevice>> FakeAudioSystem::default_input_device() {
  // Without a device, the open count is not incremented.
  if (!script.has_device) return err("no default input device");
  {
    std::lock_guard<std::mutex> g(state_->m);
    ++state_->devices;
  }
  return std::unique_ptr<InputDevice>(new FakeDevice(state_, script));
}

int FakeAudioSystem::devices_opened() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->devices;
}
int FakeAudioSystem::streams_built() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->streams;
}
bool FakeAudioSystem::stream_alive() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->live_id != 0;
}
bool FakeAudioSystem::stream_playing() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->live_id != 0 && state_->playing;
}
StreamConfig FakeAudioSystem::built_config() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->config;
}
std::string FakeAudioSystem::built_type() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->type;
}

bool FakeAudioSystem::deliver_f32(const std::vector<float>& v) { return deliver(*state_, &State::f32, v); }
bool FakeAudioSystem::deliver_i16(const std::vector<std::int16_t>& v) { return deliver(*state_, &State::i16, v); }
bool FakeAudioSystem::deliver_u16(const std::vector<std::uint16_t>& v) { return deliver(*state_, &State::u16, v); }

// Unlike deliver, this does not require the stream to be playing, only live and with an error
// callback.
bool FakeAudioSystem::report_error(const std::string& text) {
  std::lock_guard<std::mutex> g(state_->m);
  if (!state_->live_id || !state_->error) return false;
  state_->error(text);
  return true;
}

}  // namespace vz::platform
