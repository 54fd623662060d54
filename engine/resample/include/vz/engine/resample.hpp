#pragma once
// Brings a mono recording from the device rate to 16 kHz with a windowed-sinc filter.
#include <cstdint>
#include <span>
#include <vector>

#include "vz/core/result.hpp"

namespace vz::engine {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// One call over the whole recording: no flush, no shift for the filter's delay.
Result<std::vector<float>> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate);

}  // namespace vz::engine
