#pragma once
// Brings a mono recording from the device rate to 16 kHz with a windowed-sinc filter.
#include <cstdint>
#include <span>
#include <vector>

#include "vz/foundation/result.hpp"

namespace vz::engine {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// One call over the whole recording: no flush, no shift for the filter's delay.
// Long recordings are split over as many threads as the hardware has.
Result<std::vector<float>> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate);

// The same with at most max_threads threads (0: as many as the hardware has). Every thread count
// gives the same values, bit for bit.
Result<std::vector<float>> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate,
                                              unsigned max_threads);

}  // namespace vz::engine
