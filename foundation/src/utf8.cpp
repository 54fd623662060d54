/*
 * utf8_sequence_length reads one sequence: the lead byte fixes how many continuation bytes follow
 * and the allowed range of the first of them. valid_utf8 and lossy_utf8 walk the string by its
 * answers.
 */
#include "vz/foundation/utf8.hpp"

namespace vz {

int utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  // The narrowed ranges for E0, ED, F0 and F4 reject overlong forms, surrogates and values above
  // U+10FFFF; leads such as C0, C1 and F5 and above return -1.
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if (b >= 0xE1 && b <= 0xEC) need = 2;
  else if (b == 0xED) need = 2, hi = 0x9F;
  else if (b >= 0xEE && b <= 0xEF) need = 2;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) need = 3, hi = 0x8F;
  else return -1;
  for (int k = 1; k <= need; ++k) {
    // Running out of bytes ends the ill-formed prefix at k bytes: "\xE2\x82" at the end gives -2,
    // which becomes one U+FFFD.
    if (i + k >= s.size()) return -k;
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return -k;
    // Only the first continuation byte has a narrowed range; the later ones take any of 80–BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    int n = utf8_sequence_length(s, i);
    if (n < 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    int n = utf8_sequence_length(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips the whole maximal ill-formed prefix, so it becomes a single replacement.
      i += -n;
    }
  }
  return out;
}

}  // namespace vz
