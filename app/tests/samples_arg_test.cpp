/*
 * Tests for decode_f32_array and take_f32_array, which turn a JSON array of numbers into floats.
 * Each number rounds to the nearest float directly from its decimal text. Overflow goes to
 * infinity and underflow to a signed zero or the smallest denormal. Other element kinds and
 * non-array values get error texts in the JSON reader's wording, and take_f32_array adds the same
 * command prefix as the other argument decoders. The last tests compare against the float_json
 * encoder and against std::from_chars over many generated values.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "samples_arg.hpp"
#include "vz/foundation/float_json.hpp"

namespace {

using vz::app::Args;
using vz::app::decode_f32_array;
using vz::app::take_f32_array;

// On an error this fails the current test but still returns an empty vector, so the caller's
// comparison fails too instead of reading past the end.
std::vector<float> ok(const std::string& text) {
  auto r = decode_f32_array(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::vector<float>(r->begin(), r->end()) : std::vector<float>{};
}

TEST(SamplesArg, NumbersBecomeTheNearestFloat) {
  EXPECT_EQ(ok("[]"), std::vector<float>{});
  EXPECT_EQ(ok(" [ ] "), std::vector<float>{});
  EXPECT_EQ(ok("[0.1,-2.5e0, 3 ,\n-0,1E2,2e-1]"), (std::vector<float>{0.1f, -2.5f, 3.0f, -0.0f, 100.0f, 0.2f}));
  EXPECT_TRUE(std::signbit(ok("[-0]")[0]));
  // Integers past float's precision round to nearest, ties to even.
  EXPECT_EQ(ok("[16777217]")[0], 16777216.0f);
  EXPECT_EQ(ok("[16777219]")[0], 16777220.0f);
  // Just above the midpoint between 1 and the next float: rounding through a double first would
  // land on the midpoint and then tie down to 1.
  EXPECT_EQ(ok("[1.0000000596046447753906250001]")[0], 1.00000011920928955078125f);
  // Out of float's range.
  EXPECT_EQ(ok("[1e40]")[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(ok("[-1e400]")[0], -std::numeric_limits<float>::infinity());
  // 1e-50 is below half the smallest denormal and becomes 0, and -1e-400 keeps its minus sign.
  // 1e-45 is above that half and rounds up to the smallest denormal.
  EXPECT_EQ(ok("[1e-50]")[0], 0.0f);
  EXPECT_TRUE(std::signbit(ok("[-1e-400]")[0]));
  EXPECT_EQ(ok("[1e-45]")[0], std::numeric_limits<float>::denorm_min());
}

// Element errors name the element's kind and say expected f32. A top-level value that is not an
// array says expected a sequence.
TEST(SamplesArg, WrongKindsAreNamedAsTheJsonReaderNamesThem) {
  struct Case {
    std::string in, message;
  } cases[] = {
      {"[1,\"a\"]", "invalid type: string \"a\", expected f32"},
      {"[null]", "invalid type: null, expected f32"},
      {"[0.5, true]", "invalid type: boolean `true`, expected f32"},
      {"[[1]]", "invalid type: sequence, expected f32"},
      {"[{\"a\":1}]", "invalid type: map, expected f32"},
      {"\"x\"", "invalid type: string \"x\", expected a sequence"},
      {"5", "invalid type: integer `5`, expected a sequence"},
      {"1.5", "invalid type: floating point `1.5`, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = decode_f32_array(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.message) << c.in;
  }
}

TEST(SamplesArg, MalformedNumbersAreRejected) {
  // Each input has a number the JSON grammar refuses, a trailing comma, a missing separator or
  // closing bracket, or a non-JSON token.
  for (const char* in : {"[1,]", "[01]", "[1 2]", "[.5]", "[1.]", "[+1]", "[1e]", "[-]", "[NaN]", "[Infinity]", "[1", "[0x10]"}) {
    EXPECT_FALSE(decode_f32_array(in).ok()) << in;
  }
}

TEST(SamplesArg, TakenFromTheArgumentsWithTheBridgeErrors) {
  // Other members such as modelPath are left alone; only the named key is decoded, and its errors
  // carry the usual invalid args prefix.
  Args args(R"({"modelPath":"m.bin","samples":[1, 0.25]})");
  auto r = take_f32_array(args, "transcribe_samples", "samples");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (std::vector<float>{1.0f, 0.25f}));

  auto missing = take_f32_array(Args(R"({"modelPath":"m.bin"})"), "transcribe_samples", "samples");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `samples` for command `transcribe_samples`: command transcribe_samples missing "
            "required key samples");

  auto wrong = take_f32_array(Args(R"({"samples":[null]})"), "transcribe_samples", "samples");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid args `samples` for command `transcribe_samples`: invalid type: null, expected f32");
}

TEST(SamplesArg, ManyNumbersRoundTrip) {
  std::vector<float> want;
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    float v = std::sin(i * 0.37f) * 0.8f;
    want.push_back(v);
    char buf[32];
    // to_chars without a precision writes the shortest text that reads back to the same float, so
    // the decode must return every value exactly.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    if (i) text += ',';
    text.append(buf, res.ptr);
  }
  text += ']';
  EXPECT_EQ(ok(text), want);
}

TEST(SamplesArg, WhatTheEncoderWritesDecodesToTheSameBits) {
  // Every finite float, whatever its bits: the encoder's shortest forms (on several threads) and
  // the decoder's fast paths and fallbacks must meet exactly.
  std::uint64_t state = 7;
  std::vector<float> values;
  // Random 32-bit patterns from a linear congruential step are kept when finite, so every exponent
  // range is covered, denormals included.
  while (values.size() < 400'001) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto bits = static_cast<std::uint32_t>(state >> 32);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  // And the values that sit at the edges of the number forms.
  for (float v : {0.0f, -0.0f, 1.0f, -1.0f, 1e-45f, -1e-45f, 1.17549435e-38f, 3.40282347e38f, 0.1f, 123456.789f}) {
    values.push_back(v);
  }
  const std::string text = vz::encode_samples(values);
  auto back = decode_f32_array(text);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), values.size());
  // memcmp rather than ==, so zeros must also come back with the right sign.
  EXPECT_EQ(std::memcmp(back->data(), values.data(), values.size() * sizeof(float)), 0);
}

TEST(SamplesArg, AgreesWithCorrectlyRoundedParsingOnRandomDecimals) {
  // Up to 20 significant digits and exponents well past float's range, against from_chars, which
  // rounds correctly.
  std::uint64_t state = 42;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::string> numbers;
  for (int i = 0; i < 200000; ++i) {
    std::string s = next() % 2 ? "-" : "";
    // Each number gets 1 to 20 digits with leading zeros stripped and a decimal point at a random
    // place (none when it falls at the end). About a third also get an exponent from -45 to 44.
    int digits = 1 + static_cast<int>(next() % 20);
    std::string m;
    for (int k = 0; k < digits; ++k) m += static_cast<char>('0' + next() % 10);
    while (m.size() > 1 && m[0] == '0') m.erase(0, 1);
    int point = static_cast<int>(next() % (m.size() + 1));
    // A point before the first digit is written with a leading 0, since JSON refuses a bare
    // leading point.
    if (point == 0) s += "0." + m;
    else if (point == static_cast<int>(m.size())) s += m;
    else s += m.substr(0, point) + "." + m.substr(point);
    if (next() % 3 == 0) s += "e" + std::to_string(static_cast<int>(next() % 90) - 45);
    numbers.push_back(s);
  }
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? "," : "") + numbers[i];
  text += "]";
  std::vector<float> got = ok(text);
  ASSERT_EQ(got.size(), numbers.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    float want;
    auto r = std::from_chars(numbers[i].data(), numbers[i].data() + numbers[i].size(), want);
    if (r.ec != std::errc()) continue;  // out of range: covered above
    // Only the first four mismatches are reported one by one, but the count covers every mismatch.
    if (std::memcmp(&want, &got[i], sizeof want) != 0 && ++mismatches < 5) {
      ADD_FAILURE() << numbers[i] << ": " << got[i] << " != " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
