/*
 * Checks that vz::Result carries either a value or an exact error text, that it holds move-only
 * values and the void Status, and that reading value() from an error aborts.
 */
#include <gtest/gtest.h>

#include <memory>

#include "vz/core/result.hpp"

namespace {

vz::Result<int> half(int x) {
  if (x % 2) return vz::err("odd: " + std::to_string(x));
  return x / 2;
}

TEST(Result, CarriesValueOrExactText) {
  auto a = half(4);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value(), 2);
  auto b = half(3);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "odd: 3");
}

TEST(Result, MoveOnlyValuesAndVoid) {
  vz::Result<std::unique_ptr<int>> r(std::make_unique<int>(9));
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 9);
  vz::Status s;
  EXPECT_TRUE(s.ok());
  vz::Status f = vz::err("no");
  EXPECT_EQ(f.error(), "no");
}

TEST(ResultDeathTest, ValueOfAnErrorAbortsWithMessage) {
  // The death pattern is a regular expression, so the parentheses are escaped.
  EXPECT_DEATH({ (void)half(1).value(); }, "Result::value\\(\\) on an error");
}

}  // namespace
