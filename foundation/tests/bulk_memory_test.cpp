/*
 * Tests the bulk sample buffer. Large buffers must start on a 2 MiB boundary and keep every value
 * written to them, and growing past the mapping threshold must keep the contents. Filled and
 * copied construction must set each element, and huge-page advice on ordinary vector memory must
 * leave its bytes unchanged.
 */
#include "vz/foundation/bulk_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

TEST(BulkMemory, LargeBlocksStartOnA2MiBBoundary) {
  // The sizes are exactly the threshold in floats, a large round count, and a count just over 3 Mi
  // floats, so the buffer does not end on a page boundary.
  for (std::size_t n : {vz::kBulkMappingThreshold / sizeof(float), std::size_t{9'600'000}, std::size_t{(3u << 20) + 5}}) {
    vz::Samples s(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.data()) % (std::uintptr_t{2} << 20), 0u) << n;
    // Every page of it can be written and read back.
    for (std::size_t i = 0; i < n; i += 1024) s[i] = static_cast<float>(i);
    // The stride of 1024 usually skips the last element, so it is written separately to reach the
    // final page.
    s[n - 1] = -1.0f;
    for (std::size_t i = 0; i < n; i += 1024) ASSERT_EQ(s[i], static_cast<float>(i)) << i;
    EXPECT_EQ(s[n - 1], -1.0f);
  }
}

TEST(BulkMemory, GrowingAcrossTheThresholdKeepsTheValues) {
  vz::Samples s;
  std::vector<float> want;
  // Twice the threshold in floats, so the pushes cross it. Values repeat every 977 elements, so a
  // block copied to the wrong place shows up as a mismatch.
  for (std::size_t i = 0; i < 2 * vz::kBulkMappingThreshold / sizeof(float); ++i) {
    s.push_back(static_cast<float>(i % 977) * 0.5f);
    want.push_back(static_cast<float>(i % 977) * 0.5f);
  }
  EXPECT_TRUE(s == want);
  want.back() = 7.0f;
  // Equality checks both values and length: a changed last value and then one element fewer must
  // each compare unequal.
  EXPECT_FALSE(s == want);
  want.pop_back();
  EXPECT_FALSE(s == want);
}

TEST(BulkMemory, CopiesFromVectorsAndFilledConstructionSetEveryValue) {
  const std::vector<float> v{0.25f, -1.5f, 3.0f};
  EXPECT_TRUE(vz::to_samples(v) == v);
  const vz::Samples zeros(5'000'000, 0.0f);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](float x) { return x == 0.0f; }));
}

TEST(BulkMemory, AdviceOnForeignMemoryIsHarmless) {
  std::vector<char> small(100, 'a');
  vz::advise_huge_pages(small.data(), small.size());
  std::vector<char> big(5u << 20, 'b');
  vz::advise_huge_pages(big.data(), big.size());
  EXPECT_EQ(small[99], 'a');
  EXPECT_EQ(std::count(big.begin(), big.end(), 'b'), static_cast<long>(big.size()));
}

}  // namespace
