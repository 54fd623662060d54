/*
 * Tests the URI helpers that tell the shell's own pages and bridge calls apart from foreign ones.
 * It covers percent decoding with strict escape errors, taking a command name from a bridge URI,
 * mapping asset URIs to file paths, deciding whether a request comes from a local page, and
 * placing window pages under the shell's origin. Most tests pair each input with its expected
 * result, or with no value when the input is not the shell's.
 */
#include "uri.hpp"

#include <gtest/gtest.h>

using namespace vz::shell;

TEST(Uri, PercentDecoding) {
  struct Case {
    const char* in;
    // A null out marks inputs that must fail with kBadEscapeError: a trailing or truncated
    // percent, non-hex digits, and a percent followed by another percent.
    const char* out;  // nullptr: an error
  } cases[] = {
      {"plugin%3Awindow%7Chide", "plugin:window|hide"},
      {"a%2fb", "a/b"},
      {"%41%42", "AB"},
      {"", ""},
      {"100%", nullptr},
      {"%4", nullptr},
      {"%zz", nullptr},
      {"%%41", nullptr},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags each failure with its input, because every row runs through the same
    // assertions.
    SCOPED_TRACE(c.in);
    auto r = percent_decode(c.in);
    if (!c.out) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), kBadEscapeError);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), c.out);
    }
  }
  // An encoded NUL must come out as a real byte, so the expected string is built with an explicit
  // length of 6; a plain literal would stop at the NUL.
  auto nul = percent_decode("main%00x");
  ASSERT_TRUE(nul.ok());
  EXPECT_EQ(nul.value(), std::string("main\0x", 6));
}

TEST(Uri, BridgeCommandOnlyUnderTheBridgeOrigin) {
  // The command is the decoded path after the bridge origin, so %3A and %7C turn into ':' and '|'.
  auto c = bridge_command("vzipc://localhost/plugin%3Aglobal-shortcut%7Cregister");
  ASSERT_TRUE(c && c->ok());
  EXPECT_EQ(c->value(), "plugin:global-shortcut|register");
  // The query is dropped, so only the path names the command.
  auto plain = bridge_command("vzipc://localhost/start_recording?x=1");
  ASSERT_TRUE(plain && plain->ok());
  EXPECT_EQ(plain->value(), "start_recording");
  for (const char* other : {"vzipc://localhost", "vzipc://localhostx/a", "vzipc://other/a", "vz://localhost/a",
                            "https://localhost/a", "vzipc://localhost:1/a"}) {
    EXPECT_FALSE(bridge_command(other).has_value()) << other;
  }
}

TEST(Uri, AssetPaths) {
  struct Case {
    const char* uri;
    const char* path;  // nullptr: not ours
  } cases[] = {
      {"vz://localhost/index.html", "/index.html"},
      {"vz://localhost/", "/index.html"},
      {"vz://localhost/assets/a%20b.js?v=2#x", "/assets/a b.js"},
      {"vz://localhost/index.html#/settings", "/index.html"},
      {"vz://localhost", nullptr},
      {"vz://evil.example/index.html", nullptr},
      {"vzipc://localhost/index.html", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    // asset_path returns an optional that holds a result. Empty means the URI is not ours;
    // otherwise the result holds the decoded path. The bare root maps to /index.html, and the
    // query and fragment are not part of the path.
    auto p = asset_path(c.uri);
    if (!c.path) {
      EXPECT_FALSE(p.has_value());
      continue;
    }
    ASSERT_TRUE(p && p->ok());
    EXPECT_EQ(p->value(), c.path);
  }
}

TEST(Uri, LocalPagesNeedOurViewAndOurOrigin) {
  using O = std::optional<std::string_view>;
  struct Case {
    const char* what;
    const char* view;
    // origin and referer stand for request headers, either of which may be absent.
    O origin, referer;
    bool local;
  } cases[] = {
      {"our page, its origin", "vz://localhost/index.html", "vz://localhost", O{}, true},
      {"our page, only a referer", "vz://localhost/index.html", O{}, "vz://localhost/index.html", true},
      {"our page, neither header", "vz://localhost/index.html", O{}, O{}, false},
      {"data page", "data:text/html,x", "null", "data:text/html,x", false},
      {"loopback page", "http://127.0.0.1:8000/", "http://127.0.0.1:8000", O{}, false},
      {"foreign frame in our page", "vz://localhost/index.html", "https://evil.example", O{}, false},
      {"our origin claimed by a foreign view", "https://evil.example/", "vz://localhost", O{}, false},
      {"look-alike host", "vz://localhost.evil/index.html", "vz://localhost", O{}, false},
      {"look-alike origin", "vz://localhost/index.html", "vz://localhost.evil", O{}, false},
      {"foreign referer", "vz://localhost/index.html", O{}, "https://evil.example/", false},
  };
  for (const auto& c : cases) {
    // A page counts as local only when the view's URI is ours and the given Origin or Referer is
    // ours too. The look-alike rows show that hosts must match exactly, not by prefix.
    EXPECT_EQ(is_local_page(c.view, c.origin, c.referer), c.local) << c.what;
  }
}

TEST(Uri, WindowPagesAreOurs) {
  EXPECT_EQ(window_page_uri("index.html"), "vz://localhost/index.html");
  EXPECT_EQ(window_page_uri("/index.html#w"), "vz://localhost/index.html#w");
  EXPECT_EQ(window_page_uri("vz://localhost/index.html"), "vz://localhost/index.html");
  // Other schemes, a protocol-relative URI and another vz host are all refused with no value.
  for (const char* foreign : {"https://evil.example/", "data:text/html,x", "//evil.example/x", "javascript:alert(1)",
                              "vz://other/index.html"}) {
    EXPECT_FALSE(window_page_uri(foreign).has_value()) << foreign;
  }
}
