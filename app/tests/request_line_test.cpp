/*
 * Tests for read_request_line and one_json_object_problem. read_request_line splits one input line
 * into an id, a command name and an arguments object; one_json_object_problem checks that a line
 * holds exactly one JSON object. A result carries either these three pieces or an error text. The
 * id is kept as JSON text and reads "null" whenever the line or its id is unusable, while errors
 * in other keys keep the request's id. Syntax errors report the byte offset where reading stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request_line.hpp"

namespace {

using vz::harness::one_json_object_problem;
using vz::harness::read_request_line;

TEST(RequestLine, AWellFormedRequestGivesItsIdCommandAndArguments) {
  struct Case {
    std::string line, id, cmd, args;
  };
  // The id is normalised, so -0 becomes 0. The command is decoded from its escapes. args is the
  // object's original text, or {} when absent. Surrounding whitespace and a trailing carriage
  // return are accepted.
  const std::vector<Case> cases = {
      {R"({"id": 7, "cmd": "model_path", "args": {"name": "a.bin"}})", "7", "model_path", R"({"name": "a.bin"})"},
      {R"(  {"cmd":"x","id":-3}  )", "-3", "x", "{}"},
      {"{\"id\":9223372036854775807,\"cmd\":\"x\",\"args\":{}}\r", "9223372036854775807", "x", "{}"},
      {R"({"id":-0,"cmd":"x"})", "0", "x", "{}"},
      // A later duplicate wins; keys the harness does not name are ignored.
      {R"({"id":1,"id":2,"cmd":"a","cmd":"b","extra":[1,{"x":null}]})", "2", "b", "{}"},
      {R"({"id":1,"cmd":"caf\u00e9 \ud83d\ude00","args":{"k":"\"}"}})", "1", "caf\xC3\xA9 \xF0\x9F\x98\x80", R"({"k":"\"}"})"},
  };
  for (const auto& c : cases) {
    auto r = read_request_line(c.line);
    ASSERT_FALSE(r.error) << c.line << ": " << *r.error;
    EXPECT_EQ(r.id, c.id) << c.line;
    EXPECT_EQ(r.cmd, c.cmd) << c.line;
    EXPECT_EQ(r.args, c.args) << c.line;
  }
}

TEST(RequestLine, ABrokenLineIsAnsweredWithANullIdAndWhereItBroke) {
  const std::string pre = "harness: a request must be one JSON object on one line: ";
  // Offsets are zero-based byte positions. In {"id":1,"cmd":"q"}x the object spans bytes 0 to 17,
  // so the stray x is at 18. Whitespace after the object is skipped before reporting, hence 19 for
  // the second object. String errors point at the offending byte; a lone surrogate escape is
  // reported at the byte just after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "expected a JSON object at byte 0"},
      {"[1,2]", "expected a JSON object at byte 0"},
      {R"("id")", "expected a JSON object at byte 0"},
      {R"({"id":1,"cmd":"q"} {"id":2,"cmd":"q"})", "text after the object at byte 19"},
      {R"({"id":1,"cmd":"q"}x)", "text after the object at byte 18"},
      {R"({"id":1,"cmd":"q"},)", "text after the object at byte 18"},
      {R"({"id":1,"cmd":"q")", "unexpected end of the line at byte 17"},
      {R"({"id":1,"cmd":"q",})", "expected a key at byte 18"},
      {R"({"id":1 "cmd":"q"})", "expected ',' or the end of the object at byte 8"},
      {R"({"id":1,"cmd":"q","args":[1 2]})", "expected ',' or the end of the array at byte 28"},
      {R"({id:1})", "expected a key at byte 1"},
      {R"({"id":01,"cmd":"q"})", "expected ',' or the end of the object at byte 7"},
      {R"({"id":1.,"cmd":"q"})", "invalid number at byte 8"},
      {R"({"id":+1,"cmd":"q"})", "unexpected character at byte 6"},
      {R"({"id":NaN,"cmd":"q"})", "unexpected character at byte 6"},
      {R"({"id":1,"cmd":"q","args":{"a":tru}})", "unexpected character at byte 30"},
      {"{\"id\":1,\"cmd\":\"a\x01\"}", "invalid string at byte 16"},
      {"{\"id\":1,\"cmd\":\"a\xff\"}", "invalid string at byte 16"},
      {"{\"id\":1,\"cmd\":\"\xC3\"}", "invalid string at byte 15"},
      {"{\"id\":1,\"cmd\":\"\xED\xA0\x80\"}", "invalid string at byte 15"},
      {R"({"id":1,"cmd":"\ud800"})", "invalid string at byte 21"},
      {R"({"id":1,"cmd":"\udc00x"})", "invalid string at byte 21"},
      {R"({"id":1,"cmd":"\x"})", "invalid string at byte 15"},
      {R"({"id":1,"cmd":"\u12g4"})", "invalid string at byte 15"},
      {std::string("{\"id\":1,\"cmd\":\"q\"}\0", 19), "text after the object at byte 18"},
      {"", "expected a JSON object at byte 0"},
  };
  for (const auto& [line, where] : cases) {
    auto r = read_request_line(line);
    ASSERT_TRUE(r.error) << line;
    EXPECT_EQ(*r.error, pre + where) << line;
    EXPECT_EQ(r.id, "null") << line;
  }
}

TEST(RequestLine, AnIdThatIsNotAnIntegerIsAnsweredWithANullId) {
  // Strings, floats (even whole ones), null, containers, booleans and a missing id are all refused
  // with a null id. So is a value one past the largest signed 64-bit integer.
  for (const char* line : {R"({"cmd":"x"})", R"({"id":"1","cmd":"x"})", R"({"id":1.0,"cmd":"x"})",
                           R"({"id":1e3,"cmd":"x"})", R"({"id":null,"cmd":"x"})", R"({"id":[1],"cmd":"x"})",
                           R"({"id":{"a":1},"cmd":"x"})", R"({"id":true,"cmd":"x"})",
                           R"({"id":9223372036854775808,"cmd":"x"})", R"({"id":"\u00ff","cmd":"x"})"}) {
    auto r = read_request_line(line);
    ASSERT_TRUE(r.error) << line;
    EXPECT_EQ(*r.error, "harness: the request's \"id\" must be an integer") << line;
    EXPECT_EQ(r.id, "null") << line;
  }
}

TEST(RequestLine, OtherBrokenKeysAreAnsweredWithTheRequestsId) {
  // Once the id has been read, a missing or non-string cmd and a non-object args (null included)
  // are reported with that id.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":4})", "harness: expected a JSON object with a string \"cmd\""},
      {R"({"id":4,"cmd":5})", "harness: expected a JSON object with a string \"cmd\""},
      {R"({"id":4,"cmd":null,"args":{}})", "harness: expected a JSON object with a string \"cmd\""},
      {R"({"id":4,"cmd":"x","args":[]})", "harness: the request's \"args\" must be a JSON object"},
      {R"({"id":4,"cmd":"x","args":"{}"})", "harness: the request's \"args\" must be a JSON object"},
      {R"({"id":4,"cmd":"x","args":null})", "harness: the request's \"args\" must be a JSON object"},
  };
  for (const auto& [line, text] : cases) {
    auto r = read_request_line(line);
    ASSERT_TRUE(r.error) << line;
    EXPECT_EQ(*r.error, text) << line;
    EXPECT_EQ(r.id, "4") << line;
  }
}

TEST(RequestLine, NestingDeeperThanAnyStackIsCheckedWithoutRecursion) {
  // A million nested brackets are checked without recursion. The unclosed version is reported as a
  // problem rather than overflowing the stack.
  std::string deep = R"({"id":1,"cmd":"x","args":{"a":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}}";
  EXPECT_FALSE(one_json_object_problem(deep));
  std::string open = R"({"id":1,"cmd":"x","args":{"a":)" + std::string(1'000'000, '[');
  EXPECT_TRUE(one_json_object_problem(open));
}

}  // namespace
