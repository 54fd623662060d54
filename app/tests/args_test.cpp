#include <gtest/gtest.h>

#include "vz/app/args.hpp"

namespace {

using vz::app::Args;

TEST(Args, MembersFoundByExactKeyLastDuplicateWins) {
  Args a(R"({"name": "a", "nested": {"name": [1, "}", {"x": "]"}]}, "name": "b", "Key": 1})");
  ASSERT_TRUE(a.raw("name"));
  EXPECT_EQ(*a.raw("name"), "\"b\"");
  EXPECT_EQ(*a.raw("nested"), R"({"name": [1, "}", {"x": "]"}]})");
  EXPECT_FALSE(a.raw("key"));
  EXPECT_FALSE(a.raw("missing"));
}

TEST(Args, EscapedKeysAreDecoded) {
  Args a(R"({"\u006eame":"x"})");
  auto s = vz::app::take_string(a, "model_path", "name");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value(), "x");
}

TEST(Args, DecoderErrorsReadAsTheBridgeWritesThem) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({})", "invalid args `name` for command `model_path`: command model_path missing required key name"},
      {R"({"name": 5})", "invalid args `name` for command `model_path`: invalid type: integer `5`, expected a string"},
      {R"({"name": null})", "invalid args `name` for command `model_path`: invalid type: null, expected a string"},
      {R"({"name": [1]})", "invalid args `name` for command `model_path`: invalid type: sequence, expected a string"},
      {R"({"name": {"a":1}})", "invalid args `name` for command `model_path`: invalid type: map, expected a string"},
      {R"({"name": true})", "invalid args `name` for command `model_path`: invalid type: boolean `true`, expected a string"},
      {R"({"name": 2.5})", "invalid args `name` for command `model_path`: invalid type: floating point `2.5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = vz::app::take_string(Args(c.json), "model_path", "name");
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.expected) << c.json;
  }
}

TEST(Args, OptionalUnsigned) {
  auto absent = vz::app::take_optional_u64(Args("{}"), "inject_text", "restoreDelayMs");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value());
  auto null = vz::app::take_optional_u64(Args(R"({"restoreDelayMs":null})"), "inject_text", "restoreDelayMs");
  ASSERT_TRUE(null.ok());
  EXPECT_FALSE(null.value());
  auto big = vz::app::take_optional_u64(Args(R"({"restoreDelayMs":18446744073709551615})"), "inject_text",
                                         "restoreDelayMs");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(*big.value(), 18446744073709551615ull);

  struct Case {
    const char* json;
    const char* message;
  } bad[] = {
      {R"({"restoreDelayMs":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"restoreDelayMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"restoreDelayMs":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"restoreDelayMs":1e20})", "invalid type: floating point `1e20`, expected u64"},
      {R"({"restoreDelayMs":"500"})", "invalid type: string \"500\", expected u64"},
  };
  for (const auto& c : bad) {
    auto r = vz::app::take_optional_u64(Args(c.json), "inject_text", "restoreDelayMs");
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), std::string("invalid args `restoreDelayMs` for command `inject_text`: ") + c.message);
  }
}

TEST(Args, StringQuotingInMessages) {
  auto r = vz::app::take_optional_u64(Args(R"({"k":"a\"b\\c\nd"})"), "c", "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `k` for command `c`: invalid type: string \"a\\\"b\\\\c\\nd\", expected u64");
}

TEST(Args, MalformedObjectsHaveNoMembers) {
  for (const char* t : {"", "[]", "{", R"({"a":})", R"({"a" 1})", R"({"a":"x)", "5"}) {
    EXPECT_FALSE(vz::app::object_members(t)) << t;
  }
  auto ok = vz::app::object_members(" { } ");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
}

}  // namespace
