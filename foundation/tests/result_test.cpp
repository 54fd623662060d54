/*
 * Tests Result and Status: each holds either a value or exact error text, and both accept
 * move-only values. VZ_TRY and VZ_TRY_STATUS stop at the first error, and reading value() from an
 * error aborts with a message.
 */
#include <gtest/gtest.h>

#include <memory>

#include "vz/foundation/result.hpp"

namespace {

// Odd inputs fail with their own number in the text, so 3 gives "odd: 3"; even inputs are halved.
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
  // Calling value() on an rvalue hands out the move-only pointer.
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 9);
  vz::Status s;
  EXPECT_TRUE(s.ok());
  vz::Status f = vz::err("no");
  EXPECT_EQ(f.error(), "no");
}

// Quarters through two halvings; each step's error ends the chain with its own text.
vz::Result<int> quarter(int x, int* steps) {
  VZ_TRY(int h, half(x));
  ++*steps;
  VZ_TRY(const int q, half(h));
  ++*steps;
  return q;
}

vz::Status even_quarter(int x, int* steps) {
  VZ_TRY_STATUS(quarter(x, steps));
  VZ_TRY_STATUS(x % 8 == 0 ? vz::Status{} : vz::Status{vz::err("not a multiple of 8")});
  return {};
}

TEST(Result, TryPropagatesTheFirstErrorAndUnwrapsValues) {
  struct Case {
    int input;
    int steps;
    const char* error;  // nullptr: success
  };
  // Traces: 8 halves to 4 and then 2, and passes the multiple-of-8 check. 3 fails the first
  // halving, with no steps counted. 6 halves once to 3, then fails with "odd: 3". 12 halves twice
  // to 3, then fails the multiple-of-8 check.
  for (const Case& c : {Case{8, 2, nullptr}, Case{3, 0, "odd: 3"}, Case{6, 1, "odd: 3"}, Case{12, 2, "not a multiple of 8"}}) {
    int steps = 0;
    vz::Status s = even_quarter(c.input, &steps);
    EXPECT_EQ(steps, c.steps) << c.input;
    if (c.error) {
      ASSERT_FALSE(s.ok()) << c.input;
      EXPECT_EQ(s.error(), c.error);
    } else {
      EXPECT_TRUE(s.ok()) << s.error();
    }
  }
  int steps = 0;
  EXPECT_EQ(quarter(8, &steps).value(), 2);
}

TEST(Result, TryMovesMoveOnlyValues) {
  auto make = [](bool ok) -> vz::Result<std::unique_ptr<int>> {
    if (!ok) return vz::err("none");
    return std::make_unique<int>(7);
  };
  auto use = [&](bool ok) -> vz::Result<int> {
    VZ_TRY(auto p, make(ok));
    return *p + 1;
  };
  EXPECT_EQ(use(true).value(), 8);
  EXPECT_EQ(use(false).error(), "none");
}

TEST(ResultDeathTest, ValueOfAnErrorAbortsWithMessage) {
  // The parentheses are escaped because the death message is matched as a regular expression.
  EXPECT_DEATH({ (void)half(1).value(); }, "Result::value\\(\\) on an error");
}

}  // namespace
