#include "vz/engine/recording.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

std::vector<float> mix_down(std::span<const float> interleaved, std::uint16_t channels) {
  if (channels <= 1) return std::vector<float>(interleaved.begin(), interleaved.end());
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

  std::vector<float> interleaved;
  {
    // A poisoned buffer lock can only follow a capture callback that failed while appending;
    // what it had appended is still whole, so the recording is kept rather than lost.
    auto samples = active->buffer->samples.lock();
    interleaved = *samples;
  }

  Result<Samples> out = err("");
  if (active->channels <= 1) {
    out = resample_to_target(interleaved, active->sample_rate);
  } else {
    std::vector<float> mono = mix_down(interleaved, active->channels);
    interleaved = {};
    out = resample_to_target(mono, active->sample_rate);
  }
  active.reset();
  return out;
}

}  // namespace vz::engine
