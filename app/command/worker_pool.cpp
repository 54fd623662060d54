/*
 * Runs tasks on detached threads that start on demand and share one mutex-guarded queue with idle,
 * running and live-thread counts. A worker waits up to 30 seconds for work, then exits. The
 * destructor first waits for the queue to drain and every task to finish, then sets stopping and
 * waits for every thread to exit.
 */
#include "vz/app/worker_pool.hpp"

#include <chrono>
#include <thread>

namespace vz::app {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);
}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lk(m_);
  idle_cv_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
  stopping_ = true;
  work_cv_.notify_all();
  idle_cv_.wait(lk, [&] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard<std::mutex> g(m_);
  queue_.push_back(std::move(task));
  // A new thread starts only when queued tasks outnumber idle workers: with 2 idle and 3 queued,
  // one more thread starts.
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker_main(); }).detach();
}

void WorkerPool::wait_idle() {
  std::unique_lock<std::mutex> lk(m_);
  idle_cv_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::worker_main() {
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = work_cv_.wait_for(lk, kIdleLifetime, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lk.unlock();
    task();
    task = nullptr;  // whatever the task owns is released outside the lock
    lk.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
  --threads_;
  idle_cv_.notify_all();
}

}  // namespace vz::app
