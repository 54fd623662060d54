/*
 * Tests for Args, which holds a command's JSON argument object, and for the take_* decoders that
 * read typed members out of it. raw finds a member by scanning the text for top-level keys and
 * returns the member's value as a raw JSON slice. take_string and take_optional_u64 decode that
 * slice and report failures as "invalid args `key` for command `cmd`: ...". Several tests check
 * that the slices stay valid when an Args is moved, copied or built over part of a larger request
 * line. Others check that a malformed object gives no member list at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vz/app/args.hpp"

namespace {

using vz::app::Args;

// Only top-level keys count. The "name" inside "nested" is skipped along with its array, including
// the brace and bracket inside strings. Of the two top-level "name" members, the second ("b") is
// returned. Keys match byte for byte, so "Key" does not answer a lookup for "key".
TEST(Args, MembersFoundByExactKeyLastDuplicateWins) {
  Args a(R"({"name": "a", "nested": {"name": [1, "}", {"x": "]"}]}, "name": "b", "Key": 1})");
  ASSERT_TRUE(a.raw("name"));
  // raw gives the value's text as written, with its quotes, not a decoded string.
  EXPECT_EQ(*a.raw("name"), "\"b\"");
  EXPECT_EQ(*a.raw("nested"), R"({"name": [1, "}", {"x": "]"}]})");
  EXPECT_FALSE(a.raw("key"));
  EXPECT_FALSE(a.raw("missing"));
}

// Keys are compared after their escapes are decoded, so the escaped spelling still answers a
// lookup for name.
TEST(Args, EscapedKeysAreDecoded) {
  Args a(R"({"\u006eame":"x"})");
  auto s = vz::app::take_string(a, "model_path", "name");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value(), "x");
}

// A null value is reported as a wrong type, not as a missing key. Each JSON kind gets its own
// wording, and scalars have their value quoted in backticks.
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

// An absent key and an explicit null both give an empty optional. The largest u64 is read exactly,
// which a trip through a double could not do.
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

  // A negative integer is an invalid value. Any number written with a fraction or an exponent is
  // an invalid type even when its value is whole, as 3.0 and 1e20 show. A quoted number is not
  // converted.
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
  // In the message, a string value is written back in quotes, with its quote, backslash and
  // newline escaped again.
  auto r = vz::app::take_optional_u64(Args(R"({"k":"a\"b\\c\nd"})"), "c", "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `k` for command `c`: invalid type: string \"a\\\"b\\\\c\\nd\", expected u64");
}

TEST(Args, ArgumentsInsideALargerTextAreReadWhereTheyLie) {
  // A request line as the harness receives it; the arguments are one member of it.
  std::string line = R"({"id":7,"cmd":"x","args":{"name":"a","samples":[1,2,3]},"tail":true})";
  line += std::string(1000, ' ');  // long enough that the text lives apart from the string object
  // The slice runs from the arguments' opening brace to the "]}" that closes both samples and the
  // object.
  const std::size_t at = line.find("{\"name\"");
  const std::string_view part = std::string_view(line).substr(at, line.find("]}") + 2 - at);
  const char* where = part.data();
  // within takes ownership of the line and, because the view lies inside the line's heap buffer,
  // keeps pointing there instead of copying.
  Args args = Args::within(std::move(line), part);
  EXPECT_EQ(args.text().data(), where);
  EXPECT_EQ(args.text(), R"({"name":"a","samples":[1,2,3]})");
  ASSERT_TRUE(args.raw("samples"));
  EXPECT_EQ(*args.raw("samples"), "[1,2,3]");
  // Member slices also point into the line, at the same offset they have within the arguments
  // text.
  EXPECT_EQ(args.raw("samples")->data(), where + args.text().find('['));
  EXPECT_FALSE(args.raw("tail"));  // a member of the line, not of the arguments

  // A short line keeps its characters inside the string object, which a move does not carry
  // along: the arguments must still be the line's.
  std::string short_line = R"(x{"k":1})";
  const std::string_view short_part = std::string_view(short_line).substr(1);
  Args small = Args::within(std::move(short_line), short_part);
  // Only the contents are checked here, not the address, since a short string's characters do not
  // stay in place across the move.
  EXPECT_EQ(small.text(), R"({"k":1})");
  ASSERT_TRUE(small.raw("k"));
  EXPECT_EQ(*small.raw("k"), "1");

  // A part that is not inside the text is copied.
  const std::string elsewhere = R"({"name":"b"})";
  // The part is not inside the owned text, so within keeps its own copy of it, and the unrelated
  // string is never read.
  Args copied = Args::within(std::string("unrelated"), elsewhere);
  EXPECT_EQ(vz::app::take_string(copied, "c", "name").value(), "b");
}

TEST(Args, MovedAndCopiedArgumentsKeepTheirMembers) {
  // Short texts live inside the string object itself: the views must not point there.
  std::vector<Args> all;
  for (int i = 0; i < 20; ++i) {
    Args a(R"({"k":"v)" + std::to_string(i) + R"("})");
    ASSERT_TRUE(a.raw("k"));  // located before the move
    all.push_back(std::move(a));
  }
  // The copy is taken from an element that was moved into the vector and possibly moved again as
  // the vector grew. Clearing the vector then leaves the copy as the only holder of that text.
  const Args copy = all[3];
  all.clear();
  EXPECT_EQ(vz::app::take_string(copy, "c", "k").value(), "v3");
}

TEST(Args, MalformedObjectsHaveNoMembers) {
  // Empty text, a non-object, an unclosed object, a member without a value, a missing colon, an
  // unterminated string and a bare number all give no member list. Whitespace around an empty
  // object gives an empty list.
  for (const char* t : {"", "[]", "{", R"({"a":})", R"({"a" 1})", R"({"a":"x)", "5"}) {
    EXPECT_FALSE(vz::app::object_members(t)) << t;
  }
  auto ok = vz::app::object_members(" { } ");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
}

}  // namespace
