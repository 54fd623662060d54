#pragma once
// 32-bit floats as JSON: the shortest decimal that reads back as the same float, null when not finite.
#include <span>
#include <string>

namespace vz {

// Appends one value; returns the number of characters written.
std::size_t append_f32(std::string& out, float value);

std::string encode_f32(float value);

// "[" values joined by "," "]". Large arrays are encoded on several threads, into memory that
// is asked for in huge pages (it is written once).
std::string encode_samples(std::span<const float> samples);

// The same into `out`, replacing what it held and reusing its memory when it is large enough
// for the longest text these values could give (17 bytes a value): a caller that encodes again
// and again allocates nothing after the first time. At most max_threads threads (0: as many as
// the hardware has); every thread count gives the same text.
void encode_samples_into(std::string& out, std::span<const float> samples, unsigned max_threads = 0);

}  // namespace vz
