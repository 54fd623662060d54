#pragma once
// 32-bit floats as JSON: the shortest decimal that reads back as the same float, null when not finite.
#include <span>
#include <string>

namespace vz {

// Appends one value; returns the number of characters written.
std::size_t append_f32(std::string& out, float value);

std::string encode_f32(float value);

// "[" values joined by "," "]". Large arrays are encoded on several threads.
std::string encode_samples(std::span<const float> samples);

}  // namespace vz
