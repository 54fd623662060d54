/*
 * Scans JSON text without building values. It offers a strict check of one string, a quick measure
 * of where a string ends, and a skip over one whole value that walks only quotes and brackets.
 * Only unquote_json_string and read_json decode anything, and both do it through the nlohmann
 * reader.
 */
#include "vz/app/json_lex.hpp"

#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vz/foundation/utf8.hpp"

namespace vz::app {

namespace {

// Four hex digits after "\u" at p (then moved past them), or -1 (p unmoved).
int escape_unit(std::string_view t, std::size_t& p) {
  if (p + 6 > t.size() || t[p] != '\\' || t[p + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = hex_digit_value(t[p + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  p += 6;
  return v;
}

struct StructuralTable {
  bool v[256] = {};
  constexpr StructuralTable() {
    for (char c : {'"', '[', ']', '{', '}'}) v[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator[](unsigned char c) const { return v[c]; }
};
constexpr StructuralTable kStructural;

// The next quote or bracket at or after p, or n. Most of a large value (an array of numbers)
// is characters that matter to nobody, so they are passed over sixteen at a time.
std::size_t next_structural(const char* data, std::size_t p, std::size_t n) {
#if defined(__SSE2__)
  // '[' ']' '{' '}' are 0x5B 0x5D 0x7B 0x7D: with bit 5 set, 0x7B or 0x7D.
  const __m128i bit5 = _mm_set1_epi8(0x20), open = _mm_set1_epi8(0x7B), close = _mm_set1_epi8(0x7D),
                quote = _mm_set1_epi8('"');
  for (; p + 16 <= n; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    // Setting bit 5 maps '[' 0x5B and ']' 0x5D onto '{' 0x7B and '}' 0x7D, so two compares catch
    // all four brackets. The quote is compared unfolded, because folding would also turn control
    // byte 0x02 into 0x22.
    const __m128i folded = _mm_or_si128(v, bit5);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                                     _mm_cmpeq_epi8(v, quote));
    // The lowest set bit of the mask marks the first hit in the block; the scalar loop below
    // finishes the last few bytes.
    if (const int bits = _mm_movemask_epi8(hit)) return p + static_cast<std::size_t>(__builtin_ctz(bits));
  }
#endif
  while (p < n && !kStructural[static_cast<unsigned char>(data[p])]) ++p;
  return p;
}

}  // namespace

bool scan_json_string(std::string_view t, std::size_t& p) {
  ++p;
  for (;;) {
    if (p >= t.size()) return false;
    const auto c = static_cast<unsigned char>(t[p]);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (p + 1 >= t.size()) return false;
      const char e = t[p + 1];
      if (e == 'u') {
        const int unit = escape_unit(t, p);
        if (unit < 0) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int low = escape_unit(t, p);
          if (low < 0xDC00 || low > 0xDFFF) return false;
        }
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return false;
      }
      p += 2;
      continue;
    }
    if (c < 0x80) {
      ++p;
      continue;
    }
    const int n = utf8_sequence_length(t, p);
    if (n <= 0) return false;
    p += static_cast<std::size_t>(n);
  }
}

std::size_t json_string_end(std::string_view t, std::size_t p) {
  if (p >= t.size() || t[p] != '"') return std::string_view::npos;
  ++p;
  while (p < t.size()) {
    const char c = t[p];
    if (c == '"') return p + 1;
    if (c == '\\') {
      // The escaped byte is skipped unexamined, so \" does not end the string. A backslash as the
      // last byte leaves p past the end, which gives npos.
      p += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::string_view::npos;
    ++p;
  }
  return std::string_view::npos;
}

std::size_t skip_json_value(std::string_view t, std::size_t p) {
  constexpr auto npos = std::string_view::npos;
  p = skip_json_ws(t, p);
  if (p >= t.size()) return npos;
  const char c = t[p];
  if (c == '"') return json_string_end(t, p);
  if (c == '{' || c == '[') {
    // Iterative walk over nested containers; only brackets and strings matter here.
    std::string stack;
    const char* data = t.data();
    const std::size_t n = t.size();
    while (p < n) {
      p = next_structural(data, p, n);
      if (p >= n) break;
      const char d = data[p];
      if (d == '"') {
        p = json_string_end(t, p);
        if (p == npos) return npos;
        continue;
      }
      // The stack holds the closer each open bracket expects, so "[}" fails at the '}'. Only the
      // first container is walked, and its close ends the skip.
      if (d == '{' || d == '[') stack.push_back(d == '{' ? '}' : ']');
      else if (d == '}' || d == ']') {
        if (stack.empty() || stack.back() != d) return npos;
        stack.pop_back();
        if (stack.empty()) return p + 1;
      }
      ++p;
    }
    return npos;
  }
  // Number or literal: up to the next structural character or white space.
  const std::size_t b = p;
  while (p < t.size() && !is_json_ws(t[p]) && t[p] != ',' && t[p] != '}' && t[p] != ']' && t[p] != ':') ++p;
  // A scalar's extent runs to the first white space, comma, colon or closing bracket; an empty run
  // gives npos.
  return p > b ? p : npos;
}

std::optional<std::string> unquote_json_string(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
  // Parsing without exceptions gives a discarded value on bad text, and since that is not a string
  // the result is nothing.
  auto j = nlohmann::json::parse(quoted, nullptr, false);
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}

Result<nlohmann::json> read_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The reader throws on text it cannot read, and its message becomes the error.
    return err(e.what());
  }
}

}  // namespace vz::app
