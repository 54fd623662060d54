#include "samples_arg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vz::app {

namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// End of the JSON number that starts at p, or nullptr when the grammar is not met there.
const char* scan_number(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  if (p >= end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return nullptr;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return nullptr;
    while (p < end && is_digit(*p)) ++p;
  }
  return p;
}

// The nearest float to a well-formed JSON number.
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
      const char* e = scan_number(p, end);
      if (!e) return err(malformed(text));
      out.push_back(to_f32(p, e));
      p = e;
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
