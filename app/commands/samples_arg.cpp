#include "samples_arg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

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

Number scan_number(const char* p, const char* end) {
  Number n;
  if (p < end && *p == '-') {
    n.negative = true;
    ++p;
  }
  if (p >= end || !is_digit(*p)) return n;
  const char* int_begin = p;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  const char* int_end = p;
  const char* frac_begin = p;
  const char* frac_end = p;
  if (p < end && *p == '.') {
    frac_begin = ++p;
    while (p < end && is_digit(*p)) ++p;
    if (p == frac_begin) return n;
    frac_end = p;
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

  // Significant digits: those after the leading zeros of the integer and fraction parts.
  const char* q = int_begin;
  while (q < int_end && *q == '0') ++q;
  std::uint64_t m = 0;
  int digits = 0;
  if (q < int_end) {
    digits = static_cast<int>((int_end - q) + (frac_end - frac_begin));
    if (digits > 19) {
      n.exact_digits = false;
      return n;
    }
    for (; q < int_end; ++q) m = m * 10 + static_cast<unsigned>(*q - '0');
    q = frac_begin;
  } else {
    q = frac_begin;
    while (q < frac_end && *q == '0') ++q;
    digits = static_cast<int>(frac_end - q);
    if (digits > 19) {
      n.exact_digits = false;
      return n;
    }
  }
  for (; q < frac_end; ++q) m = m * 10 + static_cast<unsigned>(*q - '0');
  n.mantissa = m;
  n.exp10 = exp10 - static_cast<int>(frac_end - frac_begin);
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

}  // namespace

Result<std::vector<float>> decode_f32_array(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && is_ws(*p)) ++p;
  if (p >= end || *p != '[') {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return err(malformed(text));
    return err(invalid_type(j, "a sequence"));
  }
  ++p;
  std::vector<float> out;
  // One comma per element after the first: size the vector once.
  out.reserve(static_cast<std::size_t>(std::count(p, end, ',')) + 1);

  while (p < end && is_ws(*p)) ++p;
  if (p < end && *p == ']') return out;
  for (;;) {
    while (p < end && is_ws(*p)) ++p;
    if (p >= end) return err(malformed(text));
    if (*p == '-' || is_digit(*p)) {
      Number n = scan_number(p, end);
      if (!n.end) return err(malformed(text));
      out.push_back(number_to_f32(n, p));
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
    if (p < end && *p == ']') return out;
    return err(malformed(text));
  }
}

Result<std::vector<float>> take_f32_array(const Args& args, std::string_view command, std::string_view key) {
  auto raw = args.raw(key);
  if (!raw) return err(missing_key_error(command, key));
  auto r = decode_f32_array(*raw);
  if (!r.ok()) return err(arg_error(command, key, r.error()));
  return r;
}

}  // namespace vz::app
