#pragma once
// Recording the default microphone between two commands: capture on the audio thread into a
// shared buffer, a live level, and on stop one channel at 16 kHz.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vz/foundation/poison_mutex.hpp"
#include "vz/foundation/result.hpp"
#include "vz/engine/resample.hpp"
#include "vz/platform/audio.hpp"

namespace vz::engine {

inline constexpr std::uint64_t MAX_RECORDING_SECONDS = 600;
inline constexpr float LEVEL_GAIN = 4.0f;

// Interleaved frames at the device's rate and channel count, in bulk memory: the audio thread
// that appends is the first to touch each page, and a stop takes the whole array over without
// copying it.
struct RecordingBuffer {
  PoisonMutex<Samples> samples;
};

// A 32-bit float kept as its bit pattern, so that it is read and written whole without a lock.
// Nothing else is ordered with it.
struct LevelCell {
  std::atomic<std::uint32_t> bits{0};  // the pattern of 0.0f

  void store(float v) { bits.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }
  float load() const { return std::bit_cast<float>(bits.load(std::memory_order_relaxed)); }
};

// What each capture callback holds.
struct CaptureContext {
  std::shared_ptr<RecordingBuffer> buffer;
  std::shared_ptr<LevelCell> level;
  std::uint64_t max_samples = 0;  // values of all channels together
};

struct ActiveRecording {
  std::unique_ptr<platform::InputStream> stream;  // capture runs while it exists
  std::shared_ptr<RecordingBuffer> buffer;
  std::shared_ptr<LevelCell> level;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The engine's one managed state: empty while idle.
struct VoiceState {
  PoisonMutex<std::optional<ActiveRecording>> recording;
};

// channels × sample_rate × MAX_RECORDING_SECONDS, in 64 bits.
std::uint64_t max_samples_for(std::uint16_t channels, std::uint32_t sample_rate);

// The stream's data callbacks: convert to floats (no clamping) and hand on to on_input_buffer.
void capture_callback_f32(const CaptureContext& ctx, const float* values, std::size_t count);
void capture_callback_i16(const CaptureContext& ctx, const std::int16_t* values, std::size_t count);
void capture_callback_u16(const CaptureContext& ctx, const std::uint16_t* values, std::size_t count);

// Sets the level from this buffer and appends its values up to the cap.
void on_input_buffer(const CaptureContext& ctx, const float* values, std::size_t count);

// Address space set aside for a recording's buffer at start (values): room for the whole cap
// where it is at most this, so appending never moves the recording on the audio thread. Pages
// are only used as values arrive.
inline constexpr std::uint64_t kReservedRecordingValues = std::uint64_t{1} << 28;

// In place: value f becomes frame f's sum divided by `channels`, and the array is cut to one
// value per frame; a short last frame is divided by the full count too. 0 or 1 channels:
// unchanged.
void mix_down(Samples& values, std::uint16_t channels);

// Begins a recording unless one runs (then nothing changes).
Status start_recording(VoiceState& state, platform::AudioSystem& audio);
// The level of the last captured buffer; 0.0 while idle or when the state is poisoned.
float current_level(VoiceState& state);
// Ends the running recording and returns it as 16 kHz mono samples.
Result<Samples> stop_recording(VoiceState& state);

}  // namespace vz::engine
