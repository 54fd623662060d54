/*
 * Tests for the JSON lexing helpers: the number and string scanners, string unquoting, whole-value
 * skipping and read_json. Most cases are checked against nlohmann::json, which serves as the
 * reference for what is valid JSON. The helpers must agree with the library on acceptance and, for
 * read_json, on the error text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vz/app/json_lex.hpp"

namespace {

using namespace vz::app;

TEST(JsonLex, NumbersFollowTheJsonReadersGrammar) {
  // Accepted exactly when the JSON reader takes the whole text as one number; a number that
  // stops early leaves the rest unread.
  const std::vector<std::string> texts = {
      "0", "-0", "7", "-12", "0.5", "-0.000001", "1e5", "1E+5", "2.5e-3", "12345678901234567890123",
      "0.1234567890123456789012", "1e300", "01", "-", "-a", "1.", ".5", "1e", "1e+", "+1", "1.e3", "00",
      "1.5.2", "1ee2", "--1", "0x1", "1_000",
  };
  for (const auto& t : texts) {
    const JsonNumber n = scan_json_number(t.data(), t.data() + t.size());
    // A scan counts only if it succeeds and consumes the entire text; the reference parser must
    // then also see a single number.
    const bool whole = n.ok && n.end == t.data() + t.size();
    const auto j = nlohmann::json::parse(t, nullptr, false);
    EXPECT_EQ(whole, !j.is_discarded() && j.is_number()) << t;
  }
  // The digits gathered: mantissa * 10^exp10.
  const std::string t = "-12.5e-3";
  const JsonNumber n = scan_json_number(t.data(), t.data() + t.size());
  ASSERT_TRUE(n.ok);
  EXPECT_TRUE(n.negative);
  EXPECT_EQ(n.mantissa, 125u);
  EXPECT_EQ(n.exp10, -4);
  EXPECT_TRUE(n.exact_digits);
}

TEST(JsonLex, StringsAreCheckedStrictlyAndSkippedLeniently) {
  struct Case {
    std::string text;
    bool strict;     // a valid JSON string
    bool skippable;  // has a closing quote with no raw control character before it
  } cases[] = {
      {R"("plain")", true, true},
      {R"("a\"b\\c\/\b\f\n\r\t")", true, true},
      {R"("\u00e9\ud83d\ude00")", true, true},
      {"\"caf\xC3\xA9\"", true, true},
      {R"("\x")", false, true},
      {R"("\ud800")", false, true},
      {R"("\udc00")", false, true},
      {"\"\xff\"", false, true},
      {"\"a\x01\"", false, false},
      {R"("open)", false, false},
  };
  for (const auto& c : cases) {
    std::size_t p = 0;
    // scan_json_string validates fully and advances p past the closing quote. json_string_end only
    // looks for the closing quote: it steps over bad escapes, lone surrogates and invalid bytes,
    // but stops at a raw control character or a missing quote.
    EXPECT_EQ(scan_json_string(c.text, p), c.strict) << c.text;
    if (c.strict) EXPECT_EQ(p, c.text.size()) << c.text;
    EXPECT_EQ(json_string_end(c.text, 0) == c.text.size(), c.skippable) << c.text;
    const auto j = nlohmann::json::parse(c.text, nullptr, false);
    EXPECT_EQ(c.strict, !j.is_discarded()) << c.text;
  }
}

TEST(JsonLex, UnquotedStringsDecodeTheirEscapes) {
  EXPECT_EQ(unquote_json_string(R"("model_path")"), "model_path");
  // Escaped surrogate pairs are joined into one code point, and escaped quotes become plain
  // quotes.
  EXPECT_EQ(unquote_json_string(R"("caf\u00e9 \ud83d\ude00 \"q\"")"), "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\"");
  EXPECT_EQ(unquote_json_string(R"("")"), "");
  // Anything other than exactly one complete, valid string gives no value. That includes a bare
  // number, a lone quote and a string with text before or after it.
  for (const char* not_one : {"5", "null", "\"", R"("\x")", "x\"\"", R"("a" )"}) {
    EXPECT_FALSE(unquote_json_string(not_one)) << not_one;
  }
}

TEST(JsonLex, ValuesAreSkippedWholeOrNotAtAll) {
  const std::string t = R"( {"a": [1, "]}", {"b": null}], "c": "\"{"} , 5)";
  // skip_json_value skips leading whitespace and returns the index just past the value, here just
  // before " , 5". Brackets and quotes inside strings do not confuse it. Empty, blank or
  // unfinished input gives npos.
  EXPECT_EQ(skip_json_value(t, 0), t.find(" , 5"));
  EXPECT_EQ(skip_json_value(t, t.find("5")), t.size());
  for (const char* bad : {"", "  ", "[1, 2", "{\"a\": [}", "\"open"}) {
    EXPECT_EQ(skip_json_value(bad, 0), std::string_view::npos) << bad;
  }
}

TEST(JsonLex, TheReadersMessagesAreItsOwn) {
  auto ok = read_json(R"({"a": [1]})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()["a"][0], 1);
  for (const char* bad : {"[1,]", "{", "tru"}) {
    auto r = read_json(bad);
    ASSERT_FALSE(r.ok()) << bad;
    try {
      (void)nlohmann::json::parse(bad);
      ADD_FAILURE() << bad;
    } catch (const nlohmann::json::exception& e) {
      // read_json's error text is the library exception's what() text, unchanged.
      EXPECT_EQ(r.error(), e.what()) << bad;
    }
  }
}

}  // namespace
