// Capture over libpulse's asynchronous API with a threaded main loop. Every libpulse call is made
// with the loop's lock held; the loop's own thread is the audio thread and runs the callbacks.
#include "vz/platform/linux/pulse_audio.hpp"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace vz::platform {
namespace {

class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// One connection to the server: a main loop thread and a context.
class Connection {
 public:
  static Result<std::shared_ptr<Connection>> open(const std::string& application_name) {
    auto c = std::shared_ptr<Connection>(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return err("cannot create the audio main loop");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), application_name.c_str());
    if (!c->context_) return err("cannot create the audio context");
    pa_context_set_state_callback(c->context_, &Connection::on_state, c->loop_);
    if (pa_threaded_mainloop_start(c->loop_) < 0) return err("cannot start the audio main loop");
    c->started_ = true;

    Lock lock(c->loop_);
    // A dictation program should not start a sound server of its own.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return err(pa_strerror(pa_context_errno(c->context_)));
    }
    for (;;) {
      pa_context_state_t st = pa_context_get_state(c->context_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return err(pa_strerror(pa_context_errno(c->context_)));
      pa_threaded_mainloop_wait(c->loop_);
    }
    return c;
  }

  ~Connection() {
    // Stopped first, so that nothing runs while the context goes away.
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // With the lock held: waits until the operation has run (or was cancelled by a failed
  // context). False when there was no operation to wait for.
  bool wait(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    return true;
  }

  int error_number() const { return pa_context_errno(context_); }
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

 private:
  Connection() = default;
  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

struct SourceInfo {
  std::string description;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// With the lock held. Nothing when the server does not know the source (or the query failed:
// `gone` tells the two apart).
std::optional<SourceInfo> query_source(Connection& c, const std::string& name, bool* gone) {
  struct Query {
    Connection* c;
    std::optional<SourceInfo> info;
    bool failed = false;
  } q{&c, std::nullopt, false};
  auto cb = [](pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* q = static_cast<Query*>(ud);
    if (eol < 0) {
      q->failed = true;
    } else if (eol == 0 && i) {
      SourceInfo s;
      if (i->description) s.description = i->description;
      s.spec = i->sample_spec;
      s.map = i->channel_map;
      q->info = std::move(s);
    }
    q->c->signal();
  };
  bool ran = c.wait(pa_context_get_source_info_by_name(c.context(), name.c_str(), cb, &q));
  if (gone) *gone = ran && !q.info && (!q.failed || c.error_number() == PA_ERR_NOENTITY);
  return q.info;
}

// The sample formats by their names. Companded formats are not linear PCM.
std::optional<SampleFormat> format_of(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    default: return std::nullopt;
  }
}

// The reasons libpulse gives for a refused stream, as the audio layer's texts.
std::string build_error(int e) {
  switch (e) {
    case PA_ERR_NOENTITY: return std::string(audio_error::kDeviceNotAvailable);
    case PA_ERR_NOTSUPPORTED: return std::string(audio_error::kStreamConfigNotSupported);
    case PA_ERR_INVALID: return std::string(audio_error::kInvalidArgument);
    default: return audio_error::backend_specific(pa_strerror(e));
  }
}

// What the loop thread reads through the stream's user data. Lives as long as the stream object.
struct StreamCallbacks {
  Connection* connection = nullptr;
  std::function<void(const void*, std::size_t)> data;  // bytes of whole values
  ErrorCallback error;
  bool running = false;  // failures before this are the builder's to report
  bool failure_reported = false;
};

void report_failure(StreamCallbacks& cb) {
  if (!cb.running || cb.failure_reported || !cb.error) return;
  cb.failure_reported = true;
  try {
    cb.error(audio_error::backend_specific(cb.connection->error_text()));
  } catch (...) {
    // Nothing may unwind into libpulse.
  }
}

void on_stream_state(pa_stream* s, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  if (pa_stream_get_state(s) == PA_STREAM_FAILED) report_failure(*cb);
  cb->connection->signal();
}

void on_stream_read(pa_stream* s, std::size_t, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  for (;;) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (pa_stream_peek(s, &data, &length) < 0) {
      report_failure(*cb);
      return;
    }
    if (length == 0) return;  // nothing buffered; nothing to drop
    if (data) {               // no data with a length is a hole: dropped unseen
      try {
        cb->data(data, length);
      } catch (...) {
        // The buffer is lost; the stream goes on.
      }
    }
    pa_stream_drop(s);
  }
}

class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> c, pa_stream* s, std::unique_ptr<StreamCallbacks> cb)
      : connection_(std::move(c)), stream_(s), callbacks_(std::move(cb)) {}

  ~PulseStream() override {
    {
      Lock lock(connection_->loop());
      // Once the callbacks are cleared under the lock, the loop thread cannot reach them.
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    callbacks_.reset();
    connection_.reset();  // the last holder also ends the connection's thread
  }

  Status play() override {
    Lock lock(connection_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return started_error();
    struct Done {
      Connection* c;
      int success = 0;
    } done{connection_.get()};
    auto cb = [](pa_stream*, int success, void* ud) {
      auto* d = static_cast<Done*>(ud);
      d->success = success;
      d->c->signal();
    };
    if (!connection_->wait(pa_stream_cork(stream_, 0, cb, &done)) || !done.success) return started_error();
    return {};
  }

 private:
  Status started_error() {
    if (connection_->error_number() == PA_ERR_NOENTITY) return err(std::string(audio_error::kStreamDeviceGone));
    return err(audio_error::backend_specific(connection_->error_text()));
  }

  std::shared_ptr<Connection> connection_;
  pa_stream* stream_;
  std::unique_ptr<StreamCallbacks> callbacks_;
};

// Hands whole values to the callback, copied aside when the server's block is not aligned for T.
template <class T>
std::function<void(const void*, std::size_t)> deliver(DataCallback<T> data) {
  return [data = std::move(data), aligned = std::vector<T>()](const void* bytes, std::size_t length) mutable {
    std::size_t count = length / sizeof(T);
    if (count == 0) return;
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(T) == 0) {
      data(static_cast<const T*>(bytes), count);
    } else {
      aligned.resize(count);
      std::memcpy(aligned.data(), bytes, count * sizeof(T));
      data(aligned.data(), count);
    }
  };
}

class PulseDevice final : public InputDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> c, std::string source, SourceInfo info)
      : connection_(std::move(c)), source_(std::move(source)), info_(std::move(info)) {}

  Result<std::string> name() override {
    Lock lock(connection_->loop());
    auto info = query_source(*connection_, source_, nullptr);
    if (!info) return err(std::string(audio_error::kDeviceNotAvailable));
    if (info->description.empty()) return err("the device has no description");
    return info->description;
  }

  Result<StreamConfig> default_input_config() override {
    Lock lock(connection_->loop());
    bool gone = false;
    auto info = query_source(*connection_, source_, &gone);
    if (!info) {
      if (gone) return err(std::string(audio_error::kDeviceNotAvailable));
      return err(audio_error::backend_specific(connection_->error_text()));
    }
    info_ = *info;
    auto format = format_of(info_.spec.format);
    if (!format) return err(std::string(audio_error::kStreamTypeNotSupported));
    return StreamConfig{info_.spec.rate, static_cast<std::uint16_t>(info_.spec.channels), *format};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig& config,
                                                              DataCallback<float> data,
                                                              ErrorCallback error) override {
    return build(config, PA_SAMPLE_FLOAT32NE, deliver<float>(std::move(data)), std::move(error));
  }

  Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig& config,
                                                              DataCallback<std::int16_t> data,
                                                              ErrorCallback error) override {
    return build(config, PA_SAMPLE_S16NE, deliver<std::int16_t>(std::move(data)),
                 std::move(error));
  }

  // PulseAudio has no unsigned 16-bit samples.
  Result<std::unique_ptr<InputStream>> build_input_stream_u16(const StreamConfig&, DataCallback<std::uint16_t>,
                                                              ErrorCallback) override {
    return err(std::string(audio_error::kStreamConfigNotSupported));
  }

 private:
  Result<std::unique_ptr<InputStream>> build(const StreamConfig& config, pa_sample_format_t format,
                                             std::function<void(const void*, std::size_t)> data,
                                             ErrorCallback error) {
    pa_sample_spec spec{};
    spec.format = format;
    spec.rate = config.sample_rate;
    spec.channels = config.channels <= PA_CHANNELS_MAX ? static_cast<std::uint8_t>(config.channels) : 0;
    if (!pa_sample_spec_valid(&spec)) return err(std::string(audio_error::kStreamConfigNotSupported));
    pa_channel_map map = info_.map;
    if (map.channels != spec.channels &&
        !pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT)) {
      return err(std::string(audio_error::kStreamConfigNotSupported));
    }

    auto callbacks = std::make_unique<StreamCallbacks>();
    callbacks->connection = connection_.get();
    callbacks->data = std::move(data);
    callbacks->error = std::move(error);

    Lock lock(connection_->loop());
    pa_stream* s = pa_stream_new(connection_->context(), "Dictation", &spec, &map);
    if (!s) return err(build_error(connection_->error_number()));
    pa_stream_set_state_callback(s, &on_stream_state, callbacks.get());
    pa_stream_set_read_callback(s, &on_stream_read, callbacks.get());

    // Small fragments: the server's default for record streams holds back seconds of audio,
    // which would freeze the level meter and lose the last words before a stop.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);

    auto drop = [&] {
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_set_read_callback(s, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
      pa_stream_unref(s);
    };
    if (pa_stream_connect_record(s, source_.c_str(), &attr, flags) < 0) {
      std::string text = build_error(connection_->error_number());
      drop();
      return err(std::move(text));
    }
    for (;;) {
      pa_stream_state_t st = pa_stream_get_state(s);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) {
        std::string text = build_error(connection_->error_number());
        drop();
        return err(std::move(text));
      }
      pa_threaded_mainloop_wait(connection_->loop());
    }
    callbacks->running = true;
    return std::unique_ptr<InputStream>(new PulseStream(connection_, s, std::move(callbacks)));
  }

  std::shared_ptr<Connection> connection_;
  std::string source_;
  SourceInfo info_;
};

class PulseAudioSystem final : public AudioSystem {
 public:
  explicit PulseAudioSystem(std::string application_name) : application_name_(std::move(application_name)) {}

  Result<std::unique_ptr<InputDevice>> default_input_device() override {
    auto c = Connection::open(application_name_);
    if (!c) return std::move(c).take_error();
    auto connection = std::move(c).value();

    Lock lock(connection->loop());
    struct Server {
      Connection* c;
      std::string default_source;
    } server{connection.get(), {}};
    auto cb = [](pa_context*, const pa_server_info* i, void* ud) {
      auto* s = static_cast<Server*>(ud);
      if (i && i->default_source_name) s->default_source = i->default_source_name;
      s->c->signal();
    };
    if (!connection->wait(pa_context_get_server_info(connection->context(), cb, &server)) ||
        server.default_source.empty()) {
      return err("the server names no default source");
    }
    auto info = query_source(*connection, server.default_source, nullptr);
    if (!info) return err("the default source is unknown to the server");
    return std::unique_ptr<InputDevice>(
        new PulseDevice(connection, std::move(server.default_source), std::move(*info)));
  }

 private:
  std::string application_name_;
};

}  // namespace

std::shared_ptr<AudioSystem> make_pulse_audio_system(std::string application_name) {
  return std::make_shared<PulseAudioSystem>(std::move(application_name));
}

}  // namespace vz::platform
