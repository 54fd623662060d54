/*
 * Tests inject_text's hand-off to the main thread. In them the worker stays blocked until the main
 * thread runs the queued paste, and a refused post answers the hand-off error without touching the
 * clipboard. A request dropped from the queue unrun answers the closed-channel error.
 * NotingMainThread wraps the test queue and logs each accepted post, so a test knows when the
 * request is queued.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "paste_fixture.hpp"

namespace vz::engine {
namespace {

using testing::PasteFixture;

// Blocks until the worker's request has reached the queue.
void wait_until_queued(platform::fakes::EventLog& log) {
  // Polls the log every millisecond for up to ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& l : log.lines()) {
      if (l == "posted") return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // FAIL only returns from this helper; the calling test carries on.
  FAIL() << "the request never reached the main thread";
}

// The queue of the test, noting each accepted post in the log.
class NotingMainThread final : public platform::MainThread {
 public:
  NotingMainThread(std::shared_ptr<platform::QueueMainThread> q, std::shared_ptr<platform::fakes::EventLog> log)
      : q_(std::move(q)), log_(std::move(log)) {}
  // Only a post the queue accepted is logged.
  bool post(std::function<void()> task) override {
    bool ok = q_->post(std::move(task));
    if (ok) log_->add("posted");
    return ok;
  }

 private:
  std::shared_ptr<platform::QueueMainThread> q_;
  std::shared_ptr<platform::fakes::EventLog> log_;
};

TEST(InjectText, WaitsForTheMainThreadsAnswer) {
  // The same for a permitted and a refused paste: either way the answer is ready only once the
  // main thread has run the task.
  for (bool allowed : {true, false}) {
    PasteFixture f;
    f.gate->allowed = allowed;
    NotingMainThread main(f.main, f.log);
    auto answer = std::async(std::launch::async, [&] { return inject_text(main, f.backend, "hi", 42); });
    wait_until_queued(*f.log);
    // Still pending 50 ms after queuing, which shows inject_text is blocked on the main thread's
    // answer.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // This thread plays the main thread; exactly one task, the paste, is queued.
    EXPECT_EQ(f.main->run_pending(), 1);
    Status s = answer.get();
    if (allowed) {
      EXPECT_TRUE(s.ok());
      EXPECT_EQ(f.clipboard->get(), "hi");
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), "input synthesis not permitted");
    }
  }
}

TEST(InjectText, AHandOffRefusedAfterTheLoopEndedAnswersTheRuntimeError) {
  PasteFixture f;
  f.clipboard->set("old");
  // With the queue closed, the post is refused; the empty log and "old" clipboard show that paste
  // never ran.
  f.main->close();
  Status s = inject_text(*f.main, f.backend, "hi", 42);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "runtime error: failed to send message to the webview");
  EXPECT_TRUE(f.log->lines().empty());
  EXPECT_EQ(f.clipboard->get(), "old");
}

TEST(InjectText, ARequestDroppedUnrunAnswersThatTheChannelClosed) {
  PasteFixture f;
  f.clipboard->set("old");
  NotingMainThread main(f.main, f.log);
  auto answer = std::async(std::launch::async, [&] { return inject_text(main, f.backend, "hi", 42); });
  wait_until_queued(*f.log);
  f.main->close();  // drops the queued request without running it
  // Dropping the task destroyed the last copy of the request and its sender, which closed the
  // channel.
  Status s = answer.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "receiving on a closed channel");
  EXPECT_EQ(f.log->lines(), std::vector<std::string>{"posted"});
  EXPECT_EQ(f.clipboard->get(), "old");
}

}  // namespace
}  // namespace vz::engine
