#include "vz/engine/resample.hpp"

namespace vz::engine {

Result<std::vector<float>> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate) {
  if (sample_rate == TARGET_SAMPLE_RATE) return std::vector<float>(mono.begin(), mono.end());
  if (mono.empty()) return std::vector<float>{};
  return err("resampler not built yet");
}

}  // namespace vz::engine
