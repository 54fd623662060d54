/*
 * Tests for the inject_text command that register_injection_commands adds, driven through a
 * CommandTable with a real WorkerPool and a PasteFixture. The command hands its work to the
 * fixture's fake main loop and replies only after that work has run. For this reason the helper
 * run keeps pumping that loop until an answer arrives. The tests cover the restore delay's
 * default, the refusal of bad arguments before anything is posted, and how a closed loop and a
 * refused paste are reported.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "paste_fixture.hpp"
#include "vz/app/commands.hpp"
#include "vz/app/worker_pool.hpp"

namespace vz::app {
namespace {

using engine::testing::PasteFixture;

// Runs inject_text through the command table, pumping the fake main thread until it answers.
Result<JsonText> run(PasteFixture& f, const std::string& args) {
  // A fresh table and pool are made per call, so nothing carries over between cases.
  CommandTable table(std::make_shared<WorkerPool>());
  // The fixture owns its backend; the table only borrows it for the call.
  register_injection_commands(table, InjectionServices{f.main, std::shared_ptr<engine::PasteBackend>(&f.backend, [](auto*) {})});
  std::mutex m;
  std::condition_variable cv;
  std::optional<Result<JsonText>> answer;
  EXPECT_TRUE(table.invoke_handler("inject_text", Args(args), [&](Result<JsonText> r) {
    std::lock_guard<std::mutex> g(m);
    answer.emplace(std::move(r));
    cv.notify_all();
  }));
  std::unique_lock<std::mutex> lk(m);
  // The loop runs whatever was posted to the main loop without holding the lock, then waits at
  // most a millisecond for the answer. A command that posts more than once therefore still makes
  // progress.
  while (!answer) {
    lk.unlock();
    f.main->run_pending();
    lk.lock();
    cv.wait_for(lk, std::chrono::milliseconds(1));
  }
  return std::move(*answer);
}

TEST(InjectTextCommand, TheDelayDefaultsToFiveHundredWhenAbsentOrNull) {
  // Each recorded restore carries the delay given: 500 when the key is absent or null, and any
  // other value (up to the largest u64) unchanged. Extra keys are ignored.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {R"({"text":"hi"})", 500},
      {R"({"text":"hi","restoreDelayMs":null})", 500},
      {R"({"text":"hi","restoreDelayMs":0})", 0},
      {R"({"text":"hi","restoreDelayMs":1234,"other":true})", 1234},
      {R"({"text":"hi","restoreDelayMs":18446744073709551615})", 18446744073709551615ull},
  };
  for (const auto& [args, delay] : cases) {
    PasteFixture f;
    f.clipboard->set("old");
    auto r = run(f, args);
    ASSERT_TRUE(r.ok()) << args << ": " << r.error();
    EXPECT_EQ(r.value(), "null");
    ASSERT_EQ(f.restores.size(), 1u) << args;
    EXPECT_EQ(f.restores[0].delay_ms, delay) << args;
    EXPECT_EQ(f.restores[0].injected, "hi");
  }
}

TEST(InjectTextCommand, ABadArgumentIsRefusedBeforeAnythingIsPosted) {
  const std::string prefix = "invalid args `restoreDelayMs` for command `inject_text`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "invalid args `text` for command `inject_text`: command inject_text missing required key text"},
      {R"({"text":7})", "invalid args `text` for command `inject_text`: invalid type: integer `7`, expected a string"},
      {R"({"text":"hi","restoreDelayMs":-5})", prefix + "invalid value: integer `-5`, expected u64"},
      {R"({"text":"hi","restoreDelayMs":1.5})", prefix + "invalid type: floating point `1.5`, expected u64"},
      {R"({"text":"hi","restoreDelayMs":"500"})", prefix + "invalid type: string \"500\", expected u64"},
  };
  for (const auto& [args, text] : cases) {
    PasteFixture f;
    f.clipboard->set("old");
    auto r = run(f, args);
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error(), text);
    // run_pending returning 0 shows nothing was posted, and the log and clipboard are untouched.
    EXPECT_EQ(f.main->run_pending(), 0) << args;
    EXPECT_TRUE(f.log->lines().empty()) << args;
    EXPECT_EQ(f.clipboard->get(), "old");
  }
}

TEST(InjectTextCommand, TheHandOffRefusedAfterTheLoopEndedAnswersTheRuntimeError) {
  PasteFixture f;
  // With the loop closed first, the hand-off fails. That failure surfaces as the fixed runtime
  // error text, with no log lines.
  f.main->close();
  auto r = run(f, R"({"text":"hi"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "runtime error: failed to send message to the webview");
  EXPECT_TRUE(f.log->lines().empty());
}

TEST(InjectTextCommand, APasteFailureIsTheCommandsErrorText) {
  PasteFixture f;
  // The gate's refusal text becomes the command's error unchanged.
  f.gate->allowed = false;
  f.gate->refusal = "no XTEST here";
  auto r = run(f, R"({"text":"hi"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no XTEST here");
}

}  // namespace
}  // namespace vz::app
