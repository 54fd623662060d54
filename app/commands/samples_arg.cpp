#include "samples_arg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "vz/app/json_lex.hpp"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vz::app {

namespace {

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
float number_to_f32(const JsonNumber& n, const char* begin) {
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
  auto parsed = read_json(text);
  return parsed.ok() ? "invalid JSON" : parsed.error();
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
  p = skip_json_ws(p, end);
  if (p >= end || *p != '[') {
    auto j = read_json(text);
    if (!j.ok()) return err(j.error());
    return err(invalid_type(j.value(), "a sequence"));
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

  p = skip_json_ws(p, end);
  if (p < end && *p == ']') return done();
  for (;;) {
    p = skip_json_ws(p, end);
    if (p >= end) return err(malformed(text));
    if (*p == '-' || is_json_digit(*p)) {
      const JsonNumber n = scan_json_number(p, end);
      if (!n.ok) return err(malformed(text));
      *next++ = number_to_f32(n, p);
      p = n.end;
    } else {
      std::size_t from = static_cast<std::size_t>(p - text.data());
      std::size_t to = skip_json_value(text, from);
      if (to == std::string_view::npos) return err(malformed(text));
      auto j = read_json(text.substr(from, to - from));
      if (!j.ok()) return err(malformed(text));
      return err(invalid_type(j.value(), "f32"));
    }
    p = skip_json_ws(p, end);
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
