#include <cstdint>
#include <string>
#include <string_view>

#include "vz/engine/transcribe.hpp"

namespace vz::engine {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the valid sequence at s[i], or 0 with `bad` set to the length of the maximal
// invalid prefix that one replacement character stands for.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) -> unsigned char { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(c, 0xC2, 0xDF)) need = 2;
  else if (in(c, 0xE0, 0xEF)) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (in(c, 0xF0, 0xF4)) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < need; ++k) {
    if (k >= left) break;
    unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
    if (!in(b(k), lo_k, hi_k)) break;
  }
  if (k == need) return need;
  bad = k;
  return 0;
}

// Decodes the code point of a valid sequence.
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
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

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    std::size_t len = sequence_at(s, i, bad);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t bad = 0;
    std::size_t len = sequence_at(s, begin, bad);
    if (!len || !is_unicode_space(code_point(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t bad = 0;
    std::size_t len = sequence_at(s, start, bad);
    if (len != end - start || !is_unicode_space(code_point(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vz::engine
