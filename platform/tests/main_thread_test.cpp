/*
 * Tests two main-thread posters. GlibMainThread runs its tasks on the default GLib context's loop,
 * in post order, and destroys queued tasks unrun once closed. QueueMainThread runs tasks only when
 * run_pending pumps it. Probe tells a task that ran from one that was dropped: the lambda holds
 * the last copy of the token, so watch expires only when the lambda is destroyed.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vz/platform/fakes/queue_main_thread.hpp"
#include "vz/platform/linux/glib_main_thread.hpp"

namespace {

using vz::platform::GlibMainThread;
using vz::platform::QueueMainThread;

// Observes whether a task was run or destroyed unrun.
struct Probe {
  // Each test resets token after copying it into a task's capture, which leaves that capture as
  // the only owner.
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
};

TEST(GlibMainThread, PostsFromOtherThreadsRunOnTheLoopThreadInOrder) {
  GlibMainThread mt;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<int> seen;
  const auto loop_thread = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      // Posts come from a second thread while the loop runs on the test's thread. Each task checks
      // that it runs there and records i, so the order can be checked afterwards.
      ASSERT_TRUE(mt.post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), loop_thread);
        seen.push_back(i);
      }));
    }
    // Quit is posted after all 100 tasks, so in post order the loop stops only once they have all
    // run.
    mt.post([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  poster.join();
  g_main_loop_unref(loop);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(GlibMainThread, CloseRefusesNewWorkAndDropsQueuedTasksUnrun) {
  GlibMainThread mt;
  Probe queued;
  bool ran = false;
  // The captured t keeps the token alive for as long as the task waits unrun.
  ASSERT_TRUE(mt.post([t = queued.token, &ran] { ran = true; }));
  queued.token.reset();
  EXPECT_FALSE(queued.watch.expired());  // still waiting in the context
  mt.close();
  EXPECT_TRUE(queued.watch.expired());  // destroyed without running
  Probe late;
  EXPECT_FALSE(mt.post([t = late.token] {}));
  late.token.reset();
  EXPECT_TRUE(late.watch.expired());
  // Drains the default context to show that nothing posted before close still runs.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
}

TEST(GlibMainThread, EventsThatArriveDuringATaskAreHandledBeforeTheNextTask) {
  // Two tasks are queued together; while the first runs, a window-system-priority source becomes
  // ready (standing for an X event that arrived meanwhile). It must run before the second task.
  GlibMainThread mt;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::string> order;
  ASSERT_TRUE(mt.post([&] {
    order.push_back("first");
    // The idle source stands for the event. The expected order is first, event, second, so a
    // source made ready inside a task must run before the next queued task.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<std::vector<std::string>*>(data)->push_back("event");
          return G_SOURCE_REMOVE;
        },
        &order, nullptr);
  }));
  ASSERT_TRUE(mt.post([&] {
    order.push_back("second");
    g_main_loop_quit(loop);
  }));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "event", "second"}));
}

TEST(QueueMainThread, RunsOnlyWhenPumpedAndDropsOnClose) {
  QueueMainThread mt;
  int n = 0;
  mt.post([&] {
    ++n;
    mt.post([&] { ++n; });
  });
  EXPECT_EQ(n, 0);
  // Counts the task posted from inside the first one as well, so one pump runs both: 2.
  EXPECT_EQ(mt.run_pending(), 2);
  EXPECT_EQ(n, 2);
  Probe p;
  mt.post([t = p.token] {});
  p.token.reset();
  mt.close();
  EXPECT_TRUE(p.watch.expired());
  EXPECT_FALSE(mt.post([] {}));
}

}  // namespace
