// The opener's page script in a real web view: link clicks go through the bridge to the real
// opener and on to the desktop's default handler (tests/tools/record-opener), or stay with the
// web view.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vz/shell/opener_service.hpp"
#include "record_opener.hpp"
#include "vz/shell/testing/main_loop.hpp"
#include "vz/shell/testing/private_session.hpp"
#include "vz/shell/testing/web_page.hpp"
#include "vz/shell/testing/x_server.hpp"

extern char** environ;

namespace vz::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

struct Click {
  std::string href;
  std::string target;  // empty: no target attribute
  std::string how;     // "link", "child", "middle", "page-handles"
  bool sent;           // reaches the opener
};

TEST(OpenerPageScript, SendsBlankTargetWebMailAndTelLinksToTheOpener) {
  testing::PrivateSession session(testing::PrivateSession::BusOnly);
  ASSERT_TRUE(session.error().empty()) << session.error();
  // The recording default handler, in place before GIO first looks.
  const fs::path recorder = session.root() / "recorder";
  ASSERT_TRUE(testing::install_record_opener(recorder));
  ::setenv("XDG_DATA_HOME", (recorder / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (recorder / "config").c_str(), 1);
  testing::XServer x;
  ASSERT_TRUE(x.error().empty()) << x.error();

  auto opener = make_opener_service();
  testing::WebPage page({opener->page_script()}, "<!doctype html><title>t</title><body></body>", opener);
  ASSERT_TRUE(page.load());

  const Click clicks[] = {
      {"https://example.com/a?state=1", "_blank", "link", true},
      {"http://localhost:8080/b", "_BLANK", "link", true},
      {"mailto:someone@example.com", "_blank", "link", true},
      {"tel:5551234", "_blank", "link", true},
      {"https://example.com/inside", "_blank", "child", true},
      {"https://example.com/no-target", "", "link", false},
      {"https://example.com/self", "_self", "link", false},
      {"https://example.com/named", "other", "link", false},
      {"ftp://example.com/file", "_blank", "link", false},
      {"page.html", "_blank", "link", false},
      {"https://example.com/middle", "_blank", "middle", false},
      {"https://example.com/handled", "_blank", "page-handles", false},
  };
  std::vector<std::string> expected_sent;
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.href + " " + c.target + " " + c.how);
    const std::string script =
        "const a = document.createElement('a'); a.href = " + json(c.href).dump() + ";" +
        (c.target.empty() ? "" : "a.target = " + json(c.target).dump() + ";") +
        "a.innerHTML = '<span>link</span>'; document.body.append(a);"
        "if (" + json(c.how == "page-handles").dump() + ") a.addEventListener('click', e => e.preventDefault());"
        // After the opener's listener: what it decided, then keep the page where it is.
        "let prevented = null;"
        "window.addEventListener('click', e => { prevented = e.defaultPrevented; e.preventDefault(); }, {once: true});"
        "if (" + json(c.how == "middle").dump() + ") {"
        "  a.dispatchEvent(new MouseEvent('click', {button: 1, bubbles: true, cancelable: true}));"
        "} else { (" + json(c.how == "child").dump() + " ? a.firstChild : a).click(); }"
        "return prevented;";
    auto r = page.run(script);
    ASSERT_TRUE(r.ok()) << r.error();
    // Sent links are kept from the web view; the others are left to it (or to the page).
    EXPECT_EQ(r.value(), c.sent || c.how == "page-handles" ? "true" : "false");
    if (c.sent) expected_sent.push_back(c.href);
  }
  // Last, one the opener refuses: sent, answered with the refusal, opened nowhere.
  ASSERT_TRUE(page.run("const a = document.createElement('a'); a.href = 'https://-x.example/'; a.target = '_blank';"
                       "document.body.append(a); window.addEventListener('click', e => e.preventDefault(), {once: true});"
                       "a.click(); return 0;").ok());
  expected_sent.push_back("https://-x.example/");

  ASSERT_TRUE(page.wait_requests(expected_sent.size()));
  std::vector<std::string> sent;
  for (const auto& r : page.requests()) {
    EXPECT_EQ(r.command, "plugin:shell|open");
    auto body = json::parse(r.body);
    EXPECT_EQ(body.size(), 1u) << r.body;
    sent.push_back(body.at("path").get<std::string>());
  }
  std::sort(sent.begin(), sent.end());
  std::sort(expected_sent.begin(), expected_sent.end());
  EXPECT_EQ(sent, expected_sent);

  expected_sent.erase(std::find(expected_sent.begin(), expected_sent.end(), "https://-x.example/"));
  const fs::path log = recorder / "opened.log";
  EXPECT_TRUE(testing::pump_until([&] { return lines_of(log).size() >= expected_sent.size(); }));
  auto opened = lines_of(log);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, expected_sent);
}

}  // namespace
}  // namespace vz::shell
