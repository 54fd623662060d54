#include "samples_arg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vz::app {

namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A JSON number's extent and, when it has at most 19 significant digits, its decimal value
// mantissa * 10^exp10.
struct Number {
  const char* end = nullptr;  // nullptr: not a JSON number
  std::uint64_t mantissa = 0;
  int exp10 = 0;
  bool negative = false;
  bool exact_digits = true;  // false: too many digits for the mantissa
};

// Whether the 8 bytes at p are all digits, and their value (as in simdjson and fast_float).
inline bool eight_digits(const char* p, std::uint32_t& value) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if ((((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & 0x8080808080808080ULL) != 0) return false;
  v -= 0x3030303030303030ULL;
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// One pass over the characters: the extent and the digits together. Up to 19 digits (leading
// zeros of a fraction among them) are gathered into the mantissa, eight at a time where they
// come in eights; a number with more is read from its text instead.
Number scan_number(const char* p, const char* end) {
  Number n;
  if (p < end && *p == '-') {
    n.negative = true;
    ++p;
  }
  if (p >= end || !is_digit(*p)) return n;
  std::uint64_t m = 0;
  int digits = 0;
  auto take = [&](const char* from, const char* to) {
    for (; from < to; ++from) {
      if (++digits > 19) {
        n.exact_digits = false;
        return;
      }
      m = m * 10 + static_cast<unsigned>(*from - '0');
    }
  };
  if (*p == '0') {
    ++p;
  } else {
    const char* first = p;
    while (p < end && is_digit(*p)) ++p;
    take(first, p);
  }
  int fraction = 0;
  if (p < end && *p == '.') {
    const char* first = ++p;
    std::uint32_t eight;
    while (end - p >= 8 && digits + 8 <= 19 && eight_digits(p, eight)) {
      m = m * 100000000 + eight;
      digits += 8;
      p += 8;
    }
    const char* rest = p;
    while (p < end && is_digit(*p)) ++p;
    if (p == first) return n;
    take(rest, p);
    fraction = static_cast<int>(p - first);
  }
  int exp10 = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    if (p >= end || !is_digit(*p)) return n;
    for (; p < end && is_digit(*p); ++p) {
      if (exp10 < 100000) exp10 = exp10 * 10 + (*p - '0');
    }
    if (neg) exp10 = -exp10;
  }
  n.end = p;
  n.mantissa = m;
  n.exp10 = exp10 - fraction;
  return n;
}

// The nearest float to a well-formed JSON number, from its text.
float to_f32(const char* b, const char* e) {
  float f;
  auto r = std::from_chars(b, e, f);
  if (r.ec == std::errc()) return f;
  // Out of float's range: the double's value rounded to float is infinity or (signed) zero.
  double d;
  auto rd = std::from_chars(b, e, d);
  if (rd.ec == std::errc()) return static_cast<float>(d);
  bool neg = *b == '-';
  // Beyond double too: the exponent's sign tells overflow from underflow.
  const char* x = static_cast<const char*>(std::memchr(b, 'e', e - b));
  if (!x) x = static_cast<const char*>(std::memchr(b, 'E', e - b));
  bool tiny = x && x + 1 < e && x[1] == '-';
  float mag = tiny ? 0.0f : std::numeric_limits<float>::infinity();
  return neg ? -mag : mag;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The nearest float: through one correctly rounded double operation when that cannot round
// twice (the double is not a float rounding midpoint), otherwise from the text.
float number_to_f32(const Number& n, const char* begin) {
  if (n.exact_digits) {
    if (n.mantissa == 0) return n.negative ? -0.0f : 0.0f;
    if (n.mantissa < (std::uint64_t{1} << 53) && n.exp10 >= -22 && n.exp10 <= 22) {
      double d = static_cast<double>(n.mantissa);
      d = n.exp10 < 0 ? d / kPow10[-n.exp10] : d * kPow10[n.exp10];
      if (d >= static_cast<double>(std::numeric_limits<float>::min()) &&
          d <= static_cast<double>(std::numeric_limits<float>::max())) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        if ((bits & 0x1FFFFFFFu) != 0x10000000u) {
          float f = static_cast<float>(d);
          return n.negative ? -f : f;
        }
      }
    }
  }
  return to_f32(begin, n.end);
}

// The JSON reader's message for a malformed value.
std::string malformed(std::string_view text) {
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return "invalid JSON";
}

// Commas in [p, end): one per element after the first, so that the output is sized once.
std::size_t count_commas(const char* p, const char* end) {
  std::size_t n = 0;
#if defined(__SSE2__)
  // Each byte lane counts its commas (a match is -1, so it is subtracted) for up to 255 blocks of
  // 16, then the lanes are summed.
  const __m128i comma = _mm_set1_epi8(','), zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i lanes = zero;
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, comma));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    n += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) n += *p == ',';
  return n;
}

}  // namespace

Result<Samples> decode_f32_array(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && is_ws(*p)) ++p;
  if (p >= end || *p != '[') {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return err(malformed(text));
    return err(invalid_type(j, "a sequence"));
  }
  ++p;
  // At most one element more than there are commas. Growing a Samples leaves the values unset;
  // the size is cut to what was read before it is returned.
  Samples out(count_commas(p, end) + 1);
  float* next = out.data();
  auto done = [&]() -> Result<Samples> {
    out.resize(static_cast<std::size_t>(next - out.data()));
    return std::move(out);
  };

  while (p < end && is_ws(*p)) ++p;
  if (p < end && *p == ']') return done();
  for (;;) {
    while (p < end && is_ws(*p)) ++p;
    if (p >= end) return err(malformed(text));
    if (*p == '-' || is_digit(*p)) {
      Number n = scan_number(p, end);
      if (!n.end) return err(malformed(text));
      *next++ = number_to_f32(n, p);
      p = n.end;
    } else {
      std::size_t from = static_cast<std::size_t>(p - text.data());
      std::size_t to = skip_json_value(text, from);
      if (to == std::string_view::npos) return err(malformed(text));
      auto j = nlohmann::json::parse(text.substr(from, to - from), nullptr, false);
      if (j.is_discarded()) return err(malformed(text));
      return err(invalid_type(j, "f32"));
    }
    while (p < end && is_ws(*p)) ++p;
    if (p < end && *p == ',') {
      ++p;
      continue;
    }
    if (p < end && *p == ']') return done();
    return err(malformed(text));
  }
}

Result<Samples> take_f32_array(const Args& args, std::string_view command, std::string_view key) {
  auto raw = args.raw(key);
  if (!raw) return err(missing_key_error(command, key));
  auto r = decode_f32_array(*raw);
  if (!r.ok()) return err(arg_error(command, key, r.error()));
  return r;
}

}  // namespace vz::app
