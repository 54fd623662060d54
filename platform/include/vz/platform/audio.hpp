#pragma once
// Audio capture: the default input device, its name and default configuration, and input
// streams that call back on the audio system's own thread. A stream captures while it exists;
// destroying it stops capture and frees the device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"

namespace vz::platform {

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// The audio layer's failure texts. They reach the user unchanged.
namespace audio_error {
inline constexpr std::string_view kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStreamTypeNotSupported =
    "The requested stream type is not supported by the device.";
inline constexpr std::string_view kStreamConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr std::string_view kStreamIdOverflow = "Adding a new stream ID would cause an overflow";
inline constexpr std::string_view kStreamDeviceGone =
    "the device associated with the stream is no longer available";

// "A backend-specific error has occurred: " followed by the audio system's own description.
std::string backend_specific(std::string_view description);
}  // namespace audio_error

// Values of one captured buffer, interleaved, all channels together.
template <class T>
using DataCallback = std::function<void(const T* values, std::size_t count)>;
// A running stream's failure, as text. The stream stays in place; its owner decides.
using ErrorCallback = std::function<void(const std::string& text)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<std::string> name() = 0;
  virtual Result<StreamConfig> default_input_config() = 0;
  // The stream delivers values of the callback's type at `config`'s rate and channel count.
  // Callbacks run on the audio thread until the stream is destroyed, never after.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig& config,
                                                                      DataCallback<float> data,
                                                                      ErrorCallback error) = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig& config,
                                                                      DataCallback<std::int16_t> data,
                                                                      ErrorCallback error) = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream_u16(const StreamConfig& config,
                                                                      DataCallback<std::uint16_t> data,
                                                                      ErrorCallback error) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Fails when there is no default input device (or no audio system to ask).
  virtual Result<std::unique_ptr<InputDevice>> default_input_device() = 0;
};

}  // namespace vz::platform
