#include <gtest/gtest.h>

#include <string>

#include "vz/foundation/utf8.hpp"
#include "vz/engine/transcribe.hpp"

namespace {

using vz::engine::trim_unicode_space;
using vz::lossy_utf8;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},          // valid two-byte characters stay
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},            // and four-byte ones
      {"a\xFF" "b", "a" + R + "b"},                        // a byte that never starts a character
      {"a\xE2\x82 b", "a" + R + " b"},                     // a truncated sequence is one replacement
      {"\xE2\x82", R},                                     // also at the very end
      {"\xC0\xAF", R + R},                                 // overlong lead: each byte on its own
      {"\xED\xA0\x80", R + R + R},                         // a surrogate is not a character
      {"\xF4\x90\x80\x80", R + R + R + R},                 // beyond U+10FFFF
      {"\x80\x80", R + R},                                 // stray continuation bytes
      {"\xF0\x9F\x98", R},                                 // three of four bytes
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

TEST(TrimUnicodeSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" Hello world ", "Hello world"},
      {"\t\n\r\v\f x", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                  // no-break space, ideographic space
      {"\xE2\x80\x8Ax\xE2\x80\xA8\xC2\x85", "x"},      // hair space, line separator, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // zero-width space is not white space
      {"a  b", "a  b"},
      {"   ", ""},
      {"", ""},
      {" " + R + " ", R},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(trim_unicode_space(c.in)), c.out) << c.in;
}

TEST(FullErrorText, NamesTheRecognisersFailures) {
  EXPECT_EQ(vz::engine::full_error_text(-1), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(vz::engine::full_error_text(7), "Failed to run the encoder.");
  EXPECT_EQ(vz::engine::full_error_text(8), "Failed to run the decoder.");
  EXPECT_EQ(vz::engine::full_error_text(-6),
            "Generic whisper error. Varies depending on the function. Error code: -6");
}

}  // namespace
