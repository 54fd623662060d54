#include "vz/engine/recording.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

namespace vz::engine {
namespace {

// One write per line, so that lines from the audio thread and the main thread do not interleave.
void write_stderr_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void log_input_device(const std::string& name, const platform::StreamConfig& config) {
  std::string line = "[voice] input device: ";
  line += name;
  line += " | rate ";
  line += std::to_string(config.sample_rate);
  line += " | channels ";
  line += std::to_string(config.channels);
  line += " | format ";
  line += platform::sample_format_name(config.sample_format);
  line += '\n';
  write_stderr_line(line);
}

void on_stream_error(const std::string& text) { write_stderr_line("audio stream error: " + text + "\n"); }

Result<std::unique_ptr<platform::InputStream>> build_stream(platform::InputDevice& device,
                                                             const platform::StreamConfig& config,
                                                             const CaptureContext& ctx) {
  using platform::SampleFormat;
  switch (config.sample_format) {
    case SampleFormat::F32:
      return device.build_input_stream_f32(
          config, [ctx](const float* v, std::size_t n) { capture_callback_f32(ctx, v, n); }, on_stream_error);
    case SampleFormat::I16:
      return device.build_input_stream_i16(
          config, [ctx](const std::int16_t* v, std::size_t n) { capture_callback_i16(ctx, v, n); },
          on_stream_error);
    case SampleFormat::U16:
      return device.build_input_stream_u16(
          config, [ctx](const std::uint16_t* v, std::size_t n) { capture_callback_u16(ctx, v, n); },
          on_stream_error);
    default: {
      std::string text = "unsupported sample format: ";
      text += platform::sample_format_name(config.sample_format);
      return err(std::move(text));
    }
  }
}

}  // namespace

std::uint64_t max_samples_for(std::uint16_t channels, std::uint32_t sample_rate) {
  return static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(sample_rate) * MAX_RECORDING_SECONDS;
}

void capture_callback_f32(const CaptureContext& ctx, const float* values, std::size_t count) {
  on_input_buffer(ctx, values, count);
}

void capture_callback_i16(const CaptureContext& ctx, const std::int16_t* values, std::size_t count) {
  std::vector<float> converted(count);
  for (std::size_t i = 0; i < count; ++i) converted[i] = static_cast<float>(values[i]) / 32767.0f;
  on_input_buffer(ctx, converted.data(), count);
}

void capture_callback_u16(const CaptureContext& ctx, const std::uint16_t* values, std::size_t count) {
  std::vector<float> converted(count);
  for (std::size_t i = 0; i < count; ++i) {
    converted[i] = (static_cast<float>(values[i]) / 65535.0f) * 2.0f - 1.0f;
  }
  on_input_buffer(ctx, converted.data(), count);
}

void on_input_buffer(const CaptureContext& ctx, const float* values, std::size_t count) {
  if (count > 0) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += values[i] * values[i];
    float level = std::sqrt(sum / static_cast<float>(count)) * LEVEL_GAIN;
    if (!(level <= 1.0f)) level = 1.0f;  // NaN counts as full scale too
    ctx.level->store(level);
  }

  auto samples = ctx.buffer->samples.lock();
  if (samples.poisoned()) return;
  const std::uint64_t length = samples->size();
  if (length >= ctx.max_samples) return;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, ctx.max_samples - length));
  samples->insert(samples->end(), values, values + take);
}

namespace {

template <unsigned C>
void mix_frames(float* v, std::size_t frames) {
  const float divisor = static_cast<float>(C);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = v + f * C;
    float sum = 0.0f;  // from zero, as the sum is defined: -0 + -0 would stay -0
    for (unsigned c = 0; c < C; ++c) sum += frame[c];
    v[f] = sum / divisor;
  }
}

}  // namespace

void mix_down(Samples& values, std::uint16_t channels) {
  if (channels <= 1) return;
  // Frame f's values lie at f*channels and after, never before f: writing value f over the
  // array reads each value before anything overwrites it.
  const std::size_t n = values.size();
  const std::size_t whole = n / channels;
  float* v = values.data();
  if (channels == 2) {
    mix_frames<2>(v, whole);
  } else {
    const float divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < whole; ++f) {
      const float* frame = v + f * channels;
      float sum = 0.0f;
      for (unsigned c = 0; c < channels; ++c) sum += frame[c];
      v[f] = sum / divisor;
    }
  }
  std::size_t frames = whole;
  if (whole * channels < n) {
    float sum = 0.0f;
    for (std::size_t i = whole * channels; i < n; ++i) sum += v[i];
    v[frames++] = sum / static_cast<float>(channels);
  }
  values.resize(frames);
}

Status start_recording(VoiceState& state, platform::AudioSystem& audio) {
  auto recording = state.recording.lock();
  if (recording.poisoned()) return err(kPoisonedLockText);
  if (recording->has_value()) return {};  // the running recording goes on untouched

  auto device = audio.default_input_device();
  if (!device) return err("no input device");
  auto config = (*device)->default_input_config();
  if (!config) return std::move(config).take_error();
  auto name = (*device)->name();
  log_input_device(name ? *name : std::string("<unknown>"), *config);

  CaptureContext ctx{std::make_shared<RecordingBuffer>(), std::make_shared<LevelCell>(),
                     max_samples_for(config->channels, config->sample_rate)};
  try {
    ctx.buffer->samples.lock()->reserve(
        static_cast<std::size_t>(std::min(ctx.max_samples, kReservedRecordingValues)));
  } catch (const std::bad_alloc&) {
    // Without the address space the buffer grows as values arrive.
  }
  auto stream = build_stream(**device, *config, ctx);
  if (!stream) return std::move(stream).take_error();
  if (auto started = (*stream)->play(); !started) return started;  // the stream is released here

  recording->emplace(ActiveRecording{std::move(*stream), ctx.buffer, ctx.level, config->sample_rate,
                                     config->channels});
  return {};
}

float current_level(VoiceState& state) {
  auto recording = state.recording.lock();
  if (recording.poisoned() || !recording->has_value()) return 0.0f;
  return (*recording)->level->load();
}

Result<Samples> stop_recording(VoiceState& state) {
  auto recording = state.recording.lock();
  if (recording.poisoned()) return err(kPoisonedLockText);
  // Idle from here on, whatever happens next.
  std::optional<ActiveRecording> active = std::move(*recording);
  recording->reset();
  if (!active) return err("not recording");

  // Capture stops and the device is freed before the buffer is read.
  active->stream.reset();

  // Nothing appends any more, so the recording is taken over rather than copied, and mixed
  // down where it lies.
  Samples values;
  {
    // A poisoned buffer lock can only follow a capture callback that failed while appending;
    // what it had appended is still whole, so the recording is kept rather than lost.
    auto samples = active->buffer->samples.lock();
    values = std::move(*samples);
  }
  mix_down(values, active->channels);

  Result<Samples> out = err("");
  if (active->sample_rate == TARGET_SAMPLE_RATE) {
    out = std::move(values);
  } else {
    out = resample_to_target(values, active->sample_rate);
  }
  active.reset();
  return out;
}

}  // namespace vz::engine
