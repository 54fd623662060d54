/*
 * Tests WorkerPool, which runs tasks on worker threads grouped into lanes (Compute, Wait,
 * Transfer), each with its own worker limit from PoolLimits. The tests check several things: no
 * task is lost, a one-worker lane keeps submission order, and a lane full of stalled tasks does
 * not hold up other lanes. They also check that a failing thread factory makes submit call the
 * refusal callback with a reason, and that shutdown, wait_idle and the destructor wait for all
 * work. Gate holds tasks inside the pool until the test releases them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vz/app/worker_pool.hpp"

namespace {

using vz::app::Lane;
using vz::app::PoolLimits;
using vz::app::WorkerPool;

using namespace std::chrono_literals;

// Tasks that block until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Counts tasks that have entered task(); guarded by m, as is open.
  int inside = 0;

  std::function<void()> task() {
    return [this] {
      std::unique_lock<std::mutex> lk(m);
      ++inside;
      // Wakes wait_inside as each task arrives; both kinds of waiter share this one condition
      // variable.
      cv.notify_all();
      cv.wait(lk, [&] { return open; });
    };
  }
  bool wait_inside(int n) {
    std::unique_lock<std::mutex> lk(m);
    // Bounded so that a pool that never starts the tasks fails the test instead of hanging;
    // returns false on timeout.
    return cv.wait_for(lk, 20s, [&] { return inside >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};

WorkerPool::Refuse must_not_refuse() {
  // Any refusal here fails the current test, with the pool's reason in the message.
  return [](std::string why) { ADD_FAILURE() << "refused: " << why; };
}

TEST(WorkerPool, ALaneNeverRunsMoreWorkersThanItsLimitAndLosesNoTask) {
  WorkerPool pool(PoolLimits{1, 1, 3});
  std::atomic<int> active{0}, peak{0}, done{0};
  std::atomic<std::size_t> most_threads{0};
  for (int i = 0; i < 200; ++i) {
    pool.submit(Lane::Transfer, [&] {
      int now = ++active;
      // Raises peak to now; on failure compare_exchange_weak reloads p, and the loop ends once
      // peak is already at least now.
      for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {}
      std::this_thread::sleep_for(200us);
      --active;
      ++done;
    }, must_not_refuse());
    // Sampled after every submit, while tasks pile up, to show the lane never grows beyond three
    // threads.
    most_threads = std::max(most_threads.load(), pool.threads());
  }
  pool.wait_idle();
  EXPECT_EQ(done.load(), 200);
  EXPECT_LE(peak.load(), 3);
  EXPECT_LE(most_threads.load(), 3u);
}

TEST(WorkerPool, ALaneWithOneWorkerRunsItsTasksInTheOrderSubmitted) {
  WorkerPool pool(PoolLimits{1, 1, 1});
  std::vector<int> order;
  std::mutex m;
  for (int i = 0; i < 100; ++i) {
    pool.submit(Lane::Compute, [&, i] {
      std::lock_guard<std::mutex> g(m);
      order.push_back(i);
    }, must_not_refuse());
  }
  pool.wait_idle();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, ALaneFullOfBlockedTasksNeverKeepsAnotherLaneFromStarting) {
  WorkerPool pool(PoolLimits{2, 2, 4});
  Gate downloads;
  // More stalled transfers than the lane has workers: the rest wait in its queue.
  for (int i = 0; i < 10; ++i) pool.submit(Lane::Transfer, downloads.task(), must_not_refuse());
  // Four transfers hold the lane's four workers; the other six stay queued.
  ASSERT_TRUE(downloads.wait_inside(4));

  Gate others;
  pool.submit(Lane::Compute, others.task(), must_not_refuse());
  pool.submit(Lane::Compute, others.task(), must_not_refuse());
  pool.submit(Lane::Wait, others.task(), must_not_refuse());
  EXPECT_TRUE(others.wait_inside(3));
  // Four transfer workers plus one each for the two compute tasks and the one wait task.
  EXPECT_EQ(pool.threads(), 4u + 3u);
  {
    std::lock_guard<std::mutex> g(downloads.m);
    // Still four: no queued transfer started while the other lanes ran.
    EXPECT_EQ(downloads.inside, 4);
  }
  others.release();
  downloads.release();
  pool.wait_idle();
  EXPECT_EQ(downloads.inside, 10);
}

TEST(WorkerPool, ATaskThatNoWorkerCanRunIsRefusedWithTheReason) {
  std::atomic<int> attempts{0};
  WorkerPool pool(PoolLimits{2, 2, 2}, [&](std::function<void()>) -> std::thread {
    ++attempts;
    // Every attempt to start a thread fails, so every submit must be refused.
    throw std::system_error(EAGAIN, std::generic_category());
  });
  bool ran = false;
  std::vector<std::string> refused;
  pool.submit(Lane::Compute, [&] { ran = true; }, [&](std::string why) { refused.push_back(why); });
  pool.submit(Lane::Transfer, [&] { ran = true; }, [&](std::string why) { refused.push_back(why); });
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], "could not start a worker thread: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(refused[1], refused[0]);
  // Both refusals arrive before the check right after the submits, and there is one start attempt
  // per submit.
  EXPECT_EQ(attempts.load(), 2);
  pool.wait_idle();
  EXPECT_FALSE(ran);
}

TEST(WorkerPool, WhenOnlyLaterWorkersCannotStartTheLanesOwnWorkerRunsEveryTask) {
  std::atomic<int> started{0};
  WorkerPool pool(PoolLimits{4, 4, 4}, [&](std::function<void()> body) -> std::thread {
    // Only the first call starts a thread; every later one throws.
    if (started++ > 0) throw std::system_error(EAGAIN, std::generic_category());
    return std::thread(std::move(body));
  });
  Gate first;
  pool.submit(Lane::Wait, first.task(), must_not_refuse());
  ASSERT_TRUE(first.wait_inside(1));
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) pool.submit(Lane::Wait, [&] { ++done; }, must_not_refuse());
  first.release();
  pool.wait_idle();
  EXPECT_EQ(done.load(), 20);
  // The one thread that did start ran all 20 queued tasks once first was released.
  EXPECT_EQ(pool.threads(), 1u);
}

// A worker's thread-local clean-up (OpenSSL's, for one) runs as its thread exits; it must be
// over before shutdown returns and the process's own clean-up begins.
std::atomic<int> g_thread_exits{0};
struct SlowThreadExit {
  bool used = false;
  ~SlowThreadExit() {
    // Only threads that ran a task in this test count, so other threads' exits add nothing.
    if (!used) return;
    std::this_thread::sleep_for(50ms);
    ++g_thread_exits;
  }
};
thread_local SlowThreadExit t_slow_exit;

TEST(WorkerPool, ShutdownReturnsOnlyWhenEveryWorkerHasFinishedExiting) {
  g_thread_exits = 0;
  std::atomic<int> spawned{0};
  WorkerPool pool(PoolLimits{3, 3, 3}, [&](std::function<void()> body) {
    ++spawned;
    return std::thread(std::move(body));
  });
  Gate gate;
  for (Lane lane : {Lane::Compute, Lane::Wait, Lane::Transfer}) {
    for (int i = 0; i < 3; ++i) {
      pool.submit(lane, [&gate, t = gate.task()] {
        // Marks this worker thread so that its exit sleeps 50 ms and is then counted.
        t_slow_exit.used = true;
        t();
      }, must_not_refuse());
    }
  }
  ASSERT_TRUE(gate.wait_inside(9));
  gate.release();
  pool.shutdown();
  EXPECT_EQ(spawned.load(), 9);
  // All nine exits are counted, so shutdown waited until each thread-local destructor had
  // finished.
  EXPECT_EQ(g_thread_exits.load(), 9);
  EXPECT_EQ(pool.threads(), 0u);

  std::string refused;
  pool.submit(Lane::Compute, [] { ADD_FAILURE() << "ran after shutdown"; },
              [&](std::string why) { refused = why; });
  // After shutdown, submit refuses with this reason instead of running the task.
  EXPECT_EQ(refused, "the program is shutting down");
}

TEST(WorkerPool, WaitIdleAndTheDestructorSeeEveryTaskDone) {
  std::atomic<int> done{0};
  {
    WorkerPool pool;
    for (int i = 0; i < 100; ++i) {
      // i % 3 spreads the tasks over the lanes numbered 0, 1 and 2.
      pool.submit(static_cast<Lane>(i % 3), [&] {
        std::this_thread::sleep_for(100us);
        ++done;
      }, must_not_refuse());
    }
    pool.wait_idle();
    EXPECT_EQ(done.load(), 100);
    for (int i = 0; i < 10; ++i) {
      pool.submit(Lane::Transfer, [&] {
        std::this_thread::sleep_for(5ms);
        ++done;
      }, must_not_refuse());
    }
  }  // the destructor waits too
  // The ten 5 ms transfers submitted after wait_idle were finished by the destructor.
  EXPECT_EQ(done.load(), 110);
}

}  // namespace
