/*
 * Checks which navigations a window may make. navigation_verdict weighs the page a window shows
 * against the target address and the request method. is_own_address tells the program's origin
 * apart from lookalikes, and navigation_note gives the log line for a verdict.
 */
#include "navigation.hpp"

#include <gtest/gtest.h>

using namespace vz::shell;

TEST(Navigation, APageOfOursStaysOnOurPages) {
  constexpr auto Allow = NavigationVerdict::Allow;
  constexpr auto ToBrowser = NavigationVerdict::ToBrowser;
  constexpr auto Refuse = NavigationVerdict::Refuse;
  // From one of our pages, an http or https target with GET or no method goes to the browser,
  // while POST or PUT is refused; an empty view means a first load, which is allowed onto our
  // pages.
  const struct {
    const char* view;
    const char* target;
    const char* method;
    NavigationVerdict want;
  } cases[] = {
      {"vz://localhost/index.html", "vz://localhost/index.html#settings", "", Allow},
      {"vz://localhost/index.html", "vz://localhost/other.html", "", Allow},
      {"vz://localhost/index.html", "blob:vz://localhost/4f1c-77", "", Allow},
      // The first load of a window, and a load the program started itself.
      {"", "vz://localhost/index.html", "", Allow},
      {"vz://localhost/index.html", "https://evil.example/", "GET", ToBrowser},
      {"vz://localhost/index.html", "http://127.0.0.1:8080/x?y=1", "GET", ToBrowser},
      {"vz://localhost/index.html", "https://evil.example/", "", ToBrowser},
      {"vz://localhost/index.html", "https://evil.example/form", "POST", Refuse},
      {"vz://localhost/index.html", "http://evil.example/form", "PUT", Refuse},
      // Lookalikes of our origin.
      {"vz://localhost/index.html", "vz://localhost.evil.example/", "", Refuse},
      {"vz://localhost/index.html", "vz://localhost@evil.example/", "", Refuse},
      {"vz://localhost/index.html", "vz://localhostx/", "", Refuse},
      {"vz://localhost/index.html", "vzipc://localhost/plugin%3Awindow%7Chide", "", Refuse},
      {"vz://localhost/index.html", "blob:https://evil.example/1", "", Refuse},
      {"vz://localhost/index.html", "blob:http://127.0.0.1/1", "", Refuse},
      {"vz://localhost/index.html", "file:///etc/passwd", "", Refuse},
      {"vz://localhost/index.html", "data:text/html,<p>x", "", Refuse},
      {"vz://localhost/index.html", "about:blank", "", Refuse},
      {"vz://localhost/index.html", "javascript:alert(1)", "", Refuse},
      {"vz://localhost/index.html", "mailto:someone@example.com", "", Refuse},
      {"vz://localhost/index.html", "ftp://example.com/", "", Refuse},
      {"vz://localhost/index.html", "", "", Refuse},
      // A window that shows another page already (a test's driver put it there).
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/next", "GET", Allow},
      {"https://evil.example/", "blob:https://evil.example/1", "", Allow},
  };
  // The last two rows show a window already on a foreign page being allowed to move within that
  // page's origin, its own blobs included.
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_verdict(c.view, c.target, c.method), c.want) << c.view << " -> " << c.target << " " << c.method;
  }
}

TEST(Navigation, OwnAddresses) {
  EXPECT_TRUE(is_own_address("vz://localhost/"));
  EXPECT_TRUE(is_own_address("blob:vz://localhost/x"));
  EXPECT_FALSE(is_own_address("vz://localhost"));
  // A second blob: prefix makes the address foreign.
  EXPECT_FALSE(is_own_address("blob:blob:vz://localhost/x"));
  // The origin must start the address, not appear inside it.
  EXPECT_FALSE(is_own_address("https://vz://localhost/"));
}

TEST(Navigation, TheLineWrittenNamesTheWindowAndNotTheAddress) {
  // The note names the window and the verdict but never the target address.
  EXPECT_EQ(navigation_note("main", NavigationVerdict::Refuse),
            "the page of the main window tried to leave the program's pages; refused");
  EXPECT_EQ(navigation_note("widget", NavigationVerdict::ToBrowser),
            "the page of the widget window tried to leave the program's pages; the address goes to the browser");
}
