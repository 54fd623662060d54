/*
 * Implements the test main thread as a mutex-guarded queue. post appends unless the queue is
 * closed, run_pending drains it on the caller's thread, and close refuses later posts and drops
 * what is waiting.
 */
#include "vz/platform/fakes/queue_main_thread.hpp"

#include <deque>
#include <mutex>

namespace vz::platform {

struct QueueMainThread::State {
  std::mutex m;
  bool closed = false;
  std::deque<std::function<void()>> queue;
};

QueueMainThread::QueueMainThread() : state_(std::make_shared<State>()) {}

bool QueueMainThread::post(std::function<void()> task) {
  std::lock_guard<std::mutex> g(state_->m);
  if (state_->closed) return false;
  state_->queue.push_back(std::move(task));
  return true;
}

int QueueMainThread::run_pending() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> g(state_->m);
      if (state_->queue.empty()) return ran;
      task = std::move(state_->queue.front());
      state_->queue.pop_front();
    }
    task();
    ++ran;
  }
}

void QueueMainThread::close() {
  // Dropped tasks are destroyed only after the lock is released, so their destructors may call
  // post, which then returns false.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->closed = true;
    dropped.swap(state_->queue);
  }
}

}  // namespace vz::platform
