/*
 * Tests the float-to-JSON encoder. Single values must print in their shortest round-trip form, and
 * infinities and NaN must print as null. Arrays of any size, encoded with any thread count, must
 * give the same text as a plain sequential loop. Re-encoding must reuse the output string's
 * storage. parse_back and plain_text are the independent references the encoder is checked
 * against.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vz/foundation/float_json.hpp"

namespace {

// Reads the encoder's array text back without a JSON parser. Each element is either the literal
// null, taken as a quiet NaN, or a number read by from_chars up to the next comma. For example,
// "[0.25,null]" gives {0.25, NaN}, and a layout with other separators fails the comma check.
std::vector<float> parse_back(const std::string& text) {
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
  std::vector<float> out;
  const char* p = text.data() + 1;
  const char* end = text.data() + text.size() - 1;
  while (p < end) {
    if (std::strncmp(p, "null", 4) == 0) {
      out.push_back(std::numeric_limits<float>::quiet_NaN());
      p += 4;
    } else {
      float v;
      auto r = std::from_chars(p, end, v);
      EXPECT_EQ(r.ec, std::errc());
      out.push_back(v);
      p = r.ptr;
    }
    if (p < end) {
      EXPECT_EQ(*p, ',');
      ++p;
    }
  }
  return out;
}

TEST(FloatJson, ShortestFormsAndNonFinite) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},  {0.5f, "0.5"},     {-1.000030517578125f, "-1.0000305"}, {1.0f, "1"},
      {0.0f, "0"},    {-0.0f, "-0"},     {3.4028235e38f, "3.4028235e+38"},    {1e-45f, "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  // Negative zero must keep its sign, and every non-finite value must become null.
  for (const auto& c : cases) EXPECT_EQ(vz::encode_f32(c.v), c.text) << c.v;
}

TEST(FloatJson, EmptyAndSmallArrays) {
  EXPECT_EQ(vz::encode_samples({}), "[]");
  std::vector<float> v{0.25f, std::nanf(""), -2.5f};
  EXPECT_EQ(vz::encode_samples(v), "[0.25,null,-2.5]");
}

TEST(FloatJson, LargeArrayRoundTripsBitForBitAcrossThreadSlices) {
  // Big enough to take the multi-threaded path; odd size so slices are uneven.
  std::mt19937 rng(7);
  // Random 32-bit patterns cover subnormals, infinities and NaNs with any payload.
  std::uniform_int_distribution<std::uint32_t> bits;
  std::vector<float> v(1'000'003);
  for (auto& x : v) {
    std::uint32_t b = bits(rng);
    std::memcpy(&x, &b, 4);
  }
  const std::string text = vz::encode_samples(v);
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = parse_back(text);
  ASSERT_EQ(back.size(), v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Non-finite values can only come back as null, which means NaN, so they are checked with
    // isnan. Every other value must match bit for bit, which also keeps the sign of -0.
    if (!std::isfinite(v[i])) {
      ASSERT_TRUE(std::isnan(back[i])) << i;
    } else {
      ASSERT_EQ(std::memcmp(&back[i], &v[i], 4), 0) << i;
    }
  }
}

// The text a plain shortest-form loop writes, for comparison.
std::string plain_text(const std::vector<float>& v) {
  std::string s = "[";
  char buf[32];
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    if (std::isfinite(v[i])) {
      // to_chars with no precision writes the shortest text that reads back to the same float.
      s.append(buf, std::to_chars(buf, buf + sizeof buf, v[i]).ptr);
    } else {
      s += "null";
    }
  }
  return s + "]";
}

TEST(FloatJson, EveryThreadCountWritesThePlainLoopsText) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> bits;
  // Sizes around the chunking: below the threaded path, odd sizes above it.
  for (std::size_t n : {std::size_t{1}, std::size_t{8193}, std::size_t{300'001}, std::size_t{1'000'003}}) {
    std::vector<float> v(n);
    for (auto& x : v) {
      const std::uint32_t b = bits(rng);
      std::memcpy(&x, &b, 4);
    }
    const std::string want = plain_text(v);
    // Every count, including 0, must give identical text. The output starts non-empty to prove
    // that the old contents are replaced.
    for (unsigned threads : {1u, 2u, 3u, 8u, 0u}) {
      std::string got = "left over from before";
      vz::encode_samples_into(got, v, threads);
      ASSERT_EQ(got, want) << n << " values, " << threads << " threads";
    }
  }
}

TEST(FloatJson, EncodingAgainIntoTheSameStringAllocatesNothing) {
  std::vector<float> v(400'000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.37f - 1000.0f;
  std::string out;
  vz::encode_samples_into(out, v, 4);
  const char* first = out.data();
  const std::size_t capacity = out.capacity();
  v[7] = 0.5f;
  vz::encode_samples_into(out, v, 4);
  // The same data pointer and capacity show that the second encoding did not reallocate.
  EXPECT_EQ(out.data(), first);
  EXPECT_EQ(out.capacity(), capacity);
  EXPECT_EQ(out, plain_text(v));
  // Fewer values fit as well; the text is replaced, not appended to.
  v.resize(10);
  vz::encode_samples_into(out, v, 4);
  EXPECT_EQ(out.data(), first);
  EXPECT_EQ(out, plain_text(v));
}

}  // namespace
