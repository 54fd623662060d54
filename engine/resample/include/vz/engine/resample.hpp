#pragma once
// Brings a mono recording from the device rate to 16 kHz with a windowed-sinc filter.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vz/foundation/bulk_memory.hpp"
#include "vz/foundation/result.hpp"

namespace vz::engine {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// The processor's vector units the filter can run on. Every unit gives the same values, bit for
// bit: each output is summed in the same order on all of them.
enum class VectorUnit {
  Widest,    // the widest this processor offers
  Avx512,    // 16 lanes
  Avx2,      // 8 lanes, with fused multiply-adds
  Baseline,  // any x86-64: the fused multiply-adds are computed exactly without the instruction
};

// The units this processor can run, widest first; Baseline is always among them.
std::vector<VectorUnit> available_vector_units();
const char* vector_unit_name(VectorUnit unit);

struct ResampleOptions {
  unsigned max_threads = 0;  // 0: as many as the hardware has
  VectorUnit unit = VectorUnit::Widest;
};

// How many samples one call over `input_length` values at `sample_rate` yields.
std::size_t resampled_length(std::size_t input_length, std::uint32_t sample_rate);

// One call over the whole recording: no flush, no shift for the filter's delay.
// Long recordings are split over as many threads as the hardware has; every thread count gives
// the same values, bit for bit. The output is fresh bulk memory, first written by the threads
// that compute it.
Result<Samples> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate);
// The same with at most max_threads threads (0: as many as the hardware has).
Result<Samples> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate,
                                   unsigned max_threads);
Result<Samples> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate,
                                   const ResampleOptions& options);

// The same into memory of the caller's (a buffer kept between calls, say), which must hold
// exactly resampled_length(mono.size(), sample_rate) values.
Status resample_into(std::span<const float> mono, std::uint32_t sample_rate, std::span<float> out,
                     const ResampleOptions& options = {});

}  // namespace vz::engine
