// The opener with the desktop's default handler replaced by tests/tools/record-opener, which
// records each address it is asked to open.
#include "vz/shell/opener_service.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_opener.hpp"
#include "vz/shell/testing/main_loop.hpp"
#include "vz/shell/testing/service_call.hpp"

extern char** environ;

namespace vz::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err_text;
using testing::ok_text;

// Given to testing::call so that pending main-loop work, such as the launch callback, can run
// while a reply is awaited.
void pump() { testing::pump_main_loop(); }

// One recorded address per line. A log that does not exist yet reads as no lines, because the
// stream fails at once.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

class Opener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A folder per process id keeps concurrent test runs apart; leftovers from an earlier run with
    // the same id are removed before install.
    root_ = fs::temp_directory_path() / ("vz-opener-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // A failed install ends the suite setup, because every later expectation depends on the
    // recorder being the handler.
    ASSERT_TRUE(testing::install_record_opener(root_));
    // Before GIO first looks at the desktop's applications.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // The recorder, its desktop data and its log are all removed together with the folder.
  static void TearDownTestSuite() { fs::remove_all(root_); }

  // Each test counts only the addresses it opens itself, which wait_opened's count depends on.
  void SetUp() override { fs::remove(log()); }

  static fs::path log() { return root_ / "opened.log"; }

  // The arguments go in as JSON text, the form the service decodes.
  Result<JsonText> open(const json& a) { return testing::call(*service_, "open", a.dump(), pump); }

  // Waits until the recorder has written `count` addresses.
  std::vector<std::string> wait_opened(std::size_t count) {
    // After 20 seconds the lines are returned as they stand, so a missing open fails the
    // comparison instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines_of(log()).size() < count && std::chrono::steady_clock::now() < deadline) pump();
    return lines_of(log());
  }

  // Static and shared by every test of the suite, because the environment points GIO at it once.
  static inline fs::path root_;
  // Built anew for each test, because gtest constructs the fixture per test.
  std::shared_ptr<Service> service_ = make_opener_service();
};

TEST_F(Opener, OpensOnlyAddressesOfItsPattern) {
  EXPECT_EQ(service_->name(), "shell");
  // Each refused address is paired with the exact text expected. The scheme cases differ only in
  // case, spacing or the slashes; the shape cases fail on the first or the second character.
  const std::pair<std::string, std::string_view> refused[] = {
      {"ftp://example.com/file", kOpenerSchemeText},
      {"file:///etc/passwd", kOpenerSchemeText},
      {"javascript:alert(1)", kOpenerSchemeText},
      {"vezirivivur://auth?token=x&state=y", kOpenerSchemeText},
      {"data:text/html,hi", kOpenerSchemeText},
      {"HTTPS://example.com", kOpenerSchemeText},
      {"Mailto:someone@example.com", kOpenerSchemeText},
      {" https://example.com", kOpenerSchemeText},
      {"https:example.com", kOpenerSchemeText},
      {"", kOpenerSchemeText},
      {"https://", kOpenerShapeText},
      {"https://a", kOpenerShapeText},
      {"https:///etc/passwd", kOpenerShapeText},
      {"https://-x.example", kOpenerShapeText},
      {"https://.example.com", kOpenerShapeText},
      {"http:// example.com", kOpenerShapeText},
      {"https://a\nb.example", kOpenerShapeText},
      {"mailto:", kOpenerShapeText},
      {"mailto:x", kOpenerShapeText},
      {"mailto:<x@example.com>", kOpenerShapeText},
      {"tel:+15551234", kOpenerShapeText},
      {std::string("https://example.com\0.evil", 25), kOpenerNulText},
  };
  // The command and the direct check must give the same text, so decoding adds nothing of its own
  // to a refusal.
  for (const auto& [address, why] : refused) {
    SCOPED_TRACE(json(address).dump());
    EXPECT_EQ(err_text(open({{"path", address}})), why);
    EXPECT_EQ(check_opener_address(address).error(), why);
  }
  const std::vector<std::string> allowed = {
      "https://ostrel.example/login?redirect=vezirivivur%3A%2F%2Fauth&state=0123456789abcdef0123456789abcdef",
      "http://localhost:8080/",
      "https://ab",
      "https://_x",
      "https://\xC3\xBC" "ber.example/",  // a letter beyond ASCII is a word character too
      "https://a b",                       // a space is not a line feed
      "mailto:someone@example.com",
      "mailto:ab",
      "tel:5551234",
  };
  for (const auto& address : allowed) {
    SCOPED_TRACE(address);
    // The reply is null as soon as the launch finishes, before the recorder has written anything.
    EXPECT_EQ(ok_text(open({{"path", address}})), "null");
    EXPECT_TRUE(check_opener_address(address).ok());
  }
  // Each allowed address reached the default handler as it was given; no refused one did.
  auto opened = wait_opened(allowed.size());
  // Launches finish asynchronously and in any order, so both lists are sorted before being
  // compared.
  std::sort(opened.begin(), opened.end());
  auto expected = allowed;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

TEST_F(Opener, ArgumentsItDoesNotTake) {
  // The missing-key and wrong-type texts come from the shared argument readers, not from this
  // service.
  EXPECT_EQ(err_text(open(json::object())),
            "invalid args `path` for command `open`: command open missing required key path");
  EXPECT_EQ(err_text(open({{"path", 5}})),
            "invalid args `path` for command `open`: invalid type: integer `5`, expected a string");
  // A named application is refused before the address is even examined.
  EXPECT_EQ(err_text(open({{"path", "https://example.com"}, {"with", "firefox"}})), kOpenerWithText);
  // `with` left out or null is the default handler.
  EXPECT_EQ(ok_text(open({{"path", "https://example.com/with-null"}, {"with", nullptr}})), "null");
  // The log was cleared in SetUp, so exactly this address is expected.
  EXPECT_EQ(wait_opened(1), std::vector<std::string>{"https://example.com/with-null"});
  // Command names are matched exactly, so "Open" is as unknown as "spawn".
  for (const char* cmd : {"Open", "open_url", "execute", "spawn", "kill"}) {
    EXPECT_EQ(err_text(testing::call(*service_, cmd, R"({"path":"https://example.com"})", pump)), "not handled")
        << cmd;
  }
}

}  // namespace
}  // namespace vz::shell
