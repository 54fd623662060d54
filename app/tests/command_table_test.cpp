/*
 * Tests for CommandTable, which maps command names to handlers tagged with where they run.
 * invoke_handler returns whether the name was found and passes the handler's Result to a Reply
 * callback. Main-thread handlers answer before invoke_handler returns. Compute, Wait and Transfer
 * handlers go to a shared WorkerPool and answer later from a worker. Collected gathers the answers
 * under a mutex, in arrival order, so a test can wait for a given count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vz/app/command_table.hpp"
#include "vz/app/worker_pool.hpp"

namespace {

using namespace vz::app;

struct Collected {
  std::mutex m;
  std::condition_variable cv;
  std::vector<vz::Result<JsonText>> answers;
  // Each Reply made here captures this, so the Collected must outlive every pending answer. The
  // pool tests wait for the pool to go idle before it goes out of scope.
  Reply reply() {
    return [this](vz::Result<JsonText> r) {
      std::lock_guard<std::mutex> g(m);
      answers.push_back(std::move(r));
      cv.notify_all();
    };
  }
  void wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return answers.size() >= n; });
  }
};

// The handler returns a take_string error unchanged; on success it re-encodes the decoded text
// with json_string. ran counts calls, so tests can tell whether the body was reached.
CommandTable sample_table(std::atomic<int>& ran) {
  CommandTable t;
  t.add("main_cmd", RunsOn::MainThread, [&ran](const Args& a) -> vz::Result<JsonText> {
    ++ran;
    auto s = take_string(a, "main_cmd", "text");
    if (!s.ok()) return std::move(s).take_error();
    return json_string(s.value());
  });
  return t;
}

TEST(CommandTable, MainThreadCommandAnswersBeforeReturning) {
  std::atomic<int> ran{0};
  auto t = sample_table(ran);
  Collected c;
  // The answer is read right after the call without waiting, which works only because main-thread
  // handlers reply synchronously. The non-ASCII text comes back unescaped inside quotes.
  ASSERT_TRUE(t.invoke_handler("main_cmd", Args(R"({"text":"hé"})"), c.reply()));
  ASSERT_EQ(c.answers.size(), 1u);
  ASSERT_TRUE(c.answers[0].ok());
  EXPECT_EQ(c.answers[0].value(), "\"hé\"");
}

TEST(CommandTable, ArgumentErrorStopsBeforeTheBody) {
  CommandTable t;
  bool body_ran = false;
  t.add("needs", RunsOn::MainThread, [&](const Args& a) -> vz::Result<JsonText> {
    auto s = take_string(a, "needs", "x");
    if (!s.ok()) return std::move(s).take_error();
    body_ran = true;
    return kJsonNull;
  });
  Collected c;
  // The decoder's message becomes the reply, and the rest of the handler never runs.
  ASSERT_TRUE(t.invoke_handler("needs", Args("{}"), c.reply()));
  ASSERT_EQ(c.answers.size(), 1u);
  EXPECT_EQ(c.answers[0].error(), "invalid args `x` for command `needs`: command needs missing required key x");
  EXPECT_FALSE(body_ran);
}

TEST(CommandTable, NamesMatchByteForByte) {
  std::atomic<int> ran{0};
  auto t = sample_table(ran);
  Collected c;
  // A case change, surrounding spaces, a prefix and the empty name all miss. A miss sends no reply
  // and runs no handler.
  for (const char* name : {"Main_cmd", "main_cmd ", " main_cmd", "main_cm", "MAIN_CMD", ""}) {
    EXPECT_FALSE(t.invoke_handler(name, Args(R"({"text":"x"})"), c.reply())) << name;
  }
  EXPECT_TRUE(c.answers.empty());
  EXPECT_EQ(ran.load(), 0);
  // not_found_text keeps the name as given, so the trailing space shows up as a double space.
  EXPECT_EQ(not_found_text("main_cmd "), "Command main_cmd  not found");
}

TEST(CommandTable, RuntimeCommandsRunConcurrentlyAndAnswerOnceInFinishingOrder) {
  Collected c;
  std::atomic<int> ran{0};
  auto pool = std::make_shared<WorkerPool>();
  CommandTable t(pool);
  // The first request cannot finish until the second has answered, so both must be running at
  // once. The wait has a way out so that a serial runtime fails the test instead of hanging it.
  t.add("blocked_runtime", RunsOn::Compute, [&](const Args&) -> vz::Result<JsonText> {
    ++ran;
    std::unique_lock<std::mutex> lk(c.m);
    // wait_for releases c.m while blocked, so fast_runtime's reply can take the lock, push its
    // answer and notify this same condition variable.
    if (!c.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !c.answers.empty(); })) {
      return vz::err("the second request never ran");
    }
    return JsonText("1");
  });
  t.add("fast_runtime", RunsOn::Compute, [&](const Args&) -> vz::Result<JsonText> {
    ++ran;
    return vz::err("fast failed");
  });
  ASSERT_TRUE(t.invoke_handler("blocked_runtime", Args(), c.reply()));
  ASSERT_TRUE(t.invoke_handler("fast_runtime", Args(), c.reply()));
  c.wait_for(2);
  // Both answers are in, but the pool is drained before the handlers' captured locals go out of
  // scope.
  pool->wait_idle();
  ASSERT_EQ(c.answers.size(), 2u);
  // The fast one finished first although it was sent second.
  EXPECT_FALSE(c.answers[0].ok());
  EXPECT_EQ(c.answers[0].error(), "fast failed");
  ASSERT_TRUE(c.answers[1].ok()) << c.answers[1].error();
  EXPECT_EQ(c.answers[1].value(), "1");
  EXPECT_EQ(ran.load(), 2);
}

TEST(CommandTable, APoolCommandThatCannotRunIsAnsweredOnceWithThePoolsText) {
  // The thread factory always throws, so no pool command can get a worker.
  auto pool = std::make_shared<WorkerPool>(PoolLimits{}, [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  });
  CommandTable t(pool);
  bool ran = false;
  // The names come from the enum's integer values; the loop below relies on these being 1, 2 and
  // 3.
  for (RunsOn kind : {RunsOn::Compute, RunsOn::Wait, RunsOn::Transfer}) {
    t.add("cmd" + std::to_string(static_cast<int>(kind)), kind, [&](const Args&) -> vz::Result<JsonText> {
      ran = true;
      return kJsonNull;
    });
  }
  Collected c;
  for (const char* name : {"cmd1", "cmd2", "cmd3"}) ASSERT_TRUE(t.invoke_handler(name, Args(), c.reply()));
  pool->wait_idle();
  ASSERT_EQ(c.answers.size(), 3u);
  for (auto& a : c.answers) {
    ASSERT_FALSE(a.ok());
    // Each of the three commands is answered once with the system error's text, and no handler
    // body runs.
    EXPECT_EQ(a.error(), "could not start a worker thread: Resource temporarily unavailable (os error 11)");
  }
  EXPECT_FALSE(ran);
}

TEST(CommandTable, JsonStringReplacesInvalidUtf8) {
  // Invalid bytes are replaced rather than rejected, and the quote and newline get JSON escapes.
  EXPECT_EQ(json_string(std::string("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(json_string("q\"\n"), "\"q\\\"\\n\"");
}

}  // namespace
