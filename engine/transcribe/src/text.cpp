/*
 * Trims Unicode whitespace from both ends of a UTF-8 text without copying it. The front is scanned
 * forward one character at a time. The back is scanned by stepping back to each character's lead
 * byte. Both scans stop at the first character that is not a space or is not a valid sequence.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "vz/foundation/utf8.hpp"
#include "vz/engine/transcribe.hpp"

namespace vz::engine {

namespace {

// Decodes the code point of a valid sequence.
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    // For C2 A0, this gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const int len = utf8_sequence_length(s, begin);
    if (len <= 0 || !is_unicode_space(code_point(s, begin, static_cast<std::size_t>(len)))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const int len = utf8_sequence_length(s, start);
    // A stray continuation byte or a cut-off sequence gives a length other than end - start, so
    // trimming stops there. For 61 C2 A0, start is 1, the length is 2 and the character is 0xA0,
    // so end becomes 1.
    if (len <= 0 || static_cast<std::size_t>(len) != end - start ||
        !is_unicode_space(code_point(s, start, static_cast<std::size_t>(len)))) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vz::engine
