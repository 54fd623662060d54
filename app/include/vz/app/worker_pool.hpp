#pragma once
// The asynchronous runtime: tasks run on worker threads. A task may block its worker for a long
// time (a download, a paste waiting on the main thread), so when every worker is busy a new one
// is started rather than making the task wait; idle workers end after a while.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vz::app {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();  // waits for every task

  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void worker_main();

  std::mutex m_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace vz::app
