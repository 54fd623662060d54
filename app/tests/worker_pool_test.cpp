#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vz/app/worker_pool.hpp"

namespace {

TEST(WorkerPool, BlockedTasksNeverKeepANewTaskFromStarting) {
  vz::app::WorkerPool pool;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> blocked{0};
  // More blocking tasks than cores: each must still get a worker of its own.
  for (int i = 0; i < 16; ++i) {
    pool.submit([&] {
      ++blocked;
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return release; });
    });
  }
  std::atomic<bool> quick_ran{false};
  pool.submit([&] { quick_ran = true; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(quick_ran && blocked == 16) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(quick_ran.load());
  EXPECT_EQ(blocked.load(), 16);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  pool.wait_idle();
}

TEST(WorkerPool, WaitIdleSeesEveryTaskDone) {
  std::atomic<int> done{0};
  {
    vz::app::WorkerPool pool;
    for (int i = 0; i < 100; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++done;
      });
    }
    pool.wait_idle();
    EXPECT_EQ(done.load(), 100);
    pool.submit([&] { ++done; });
  }  // the destructor waits too
  EXPECT_EQ(done.load(), 101);
}

}  // namespace
