#pragma once
// The pieces of JSON reading that the argument reader, the harness's request check and the
// samples decoder share: white space, numbers, strings with their escapes, skipping one value,
// and the JSON reader's own error messages. Scanning never builds a value.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"

namespace vz::app {

constexpr bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_json_digit(char c) { return c >= '0' && c <= '9'; }

inline const char* skip_json_ws(const char* p, const char* end) {
  while (p < end && is_json_ws(*p)) ++p;
  return p;
}
inline std::size_t skip_json_ws(std::string_view t, std::size_t p) {
  while (p < t.size() && is_json_ws(t[p])) ++p;
  return p;
}

// A JSON number (RFC 8259 grammar) and, when it has at most 19 significant digits, its decimal
// value mantissa * 10^exp10.
struct JsonNumber {
  const char* end = nullptr;  // past the number; where it broke when !ok
  bool ok = false;
  std::uint64_t mantissa = 0;
  int exp10 = 0;
  bool negative = false;
  bool exact_digits = true;  // false: too many digits for the mantissa
};

namespace detail {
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
}  // namespace detail

// One pass over the characters from p: the extent and the digits together. Up to 19 digits
// (leading zeros of a fraction among them) are gathered into the mantissa, eight at a time where
// they come in eights. Inline, so that a caller that wants the extent alone pays for no more.
inline JsonNumber scan_json_number(const char* p, const char* end) {
  JsonNumber n;
  if (p < end && *p == '-') {
    n.negative = true;
    ++p;
  }
  n.end = p;
  if (p >= end || !is_json_digit(*p)) return n;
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
    while (p < end && is_json_digit(*p)) ++p;
    take(first, p);
  }
  int fraction = 0;
  if (p < end && *p == '.') {
    const char* first = ++p;
    std::uint32_t eight;
    while (end - p >= 8 && digits + 8 <= 19 && detail::eight_digits(p, eight)) {
      m = m * 100000000 + eight;
      digits += 8;
      p += 8;
    }
    const char* rest = p;
    while (p < end && is_json_digit(*p)) ++p;
    n.end = p;
    if (p == first) return n;
    take(rest, p);
    fraction = static_cast<int>(p - first);
  }
  int exp10 = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    n.end = p;
    if (p >= end || !is_json_digit(*p)) return n;
    for (; p < end && is_json_digit(*p); ++p) {
      if (exp10 < 100000) exp10 = exp10 * 10 + (*p - '0');
    }
    if (neg) exp10 = -exp10;
  }
  n.end = p;
  n.ok = true;
  n.mantissa = m;
  n.exp10 = exp10 - fraction;
  return n;
}

// Checks the string whose opening quote is at t[pos] strictly: escapes as the standard has them,
// surrogates only in pairs, no control characters, well-formed UTF-8. On success pos is just past
// the closing quote; otherwise it is at the byte where the string broke.
bool scan_json_string(std::string_view t, std::size_t& pos);

// Index just past the closing quote of the string that opens at pos, or npos; escapes and
// encoding are not checked (the JSON reader does that when the value is read).
std::size_t json_string_end(std::string_view t, std::size_t pos);

// Skips one JSON value starting at `pos` (after white space); returns the index just past it,
// or npos when the text is not a well-formed value there. Strings and nesting are honoured.
std::size_t skip_json_value(std::string_view text, std::size_t pos);

// The text of a quoted JSON string with its escapes decoded; nothing when it is not one. Without
// a backslash the bytes between the quotes are taken as they stand.
std::optional<std::string> unquote_json_string(std::string_view quoted);

// The value of a JSON text, or the JSON reader's message for it.
Result<nlohmann::json> read_json(std::string_view text);

}  // namespace vz::app
