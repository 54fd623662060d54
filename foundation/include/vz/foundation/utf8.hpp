#pragma once
// UTF-8 checks shared by every place that turns bytes from the system into text.
#include <cstddef>
#include <string>
#include <string_view>

namespace vz {

// Length of the well-formed sequence at s[i] (above 0), or the length of the maximal ill-formed
// prefix there as a negative number: the bytes one U+FFFD stands for.
int utf8_sequence_length(std::string_view s, std::size_t i);

bool valid_utf8(std::string_view bytes);
// Each maximal ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vz
