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
// The value of one hexadecimal digit (either case); -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vz
