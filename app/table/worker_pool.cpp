/*
 * Runs tasks on worker threads in three lanes, each with its own queue, worker count and limit,
 * all guarded by one mutex. submit queues a task, then wakes an idle worker, starts a new one, or
 * leaves the task for a busy one. A worker whose loop has returned records its id, and the next
 * submit or shutdown joins its thread. running_ lets wait_idle and shutdown tell when all work is
 * done.
 */
#include "vz/app/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "vz/foundation/fatal.hpp"
#include "vz/foundation/os_error.hpp"

namespace vz::app {

namespace {

// How long a worker waits for a task before its loop returns.
constexpr auto kIdleLifetime = std::chrono::seconds(30);

std::thread spawn_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

PoolLimits PoolLimits::for_this_machine() {
  PoolLimits l;
  // hardware_concurrency may report 0, which counts as 1. With 16 hardware threads compute is 4;
  // with 4 it is 1, which is raised to 2.
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  l.compute = std::max<std::size_t>(2, hw / 4);
  return l;
}

WorkerPool::WorkerPool() : WorkerPool(PoolLimits::for_this_machine()) {}

WorkerPool::WorkerPool(PoolLimits limits, Spawner spawner)
    : spawner_(spawner ? std::move(spawner) : Spawner(spawn_std_thread)) {
  // A limit of 0 is raised to 1 so that every lane can start a worker.
  lanes_[static_cast<std::size_t>(Lane::Compute)].limit = std::max<std::size_t>(1, limits.compute);
  lanes_[static_cast<std::size_t>(Lane::Wait)].limit = std::max<std::size_t>(1, limits.wait);
  lanes_[static_cast<std::size_t>(Lane::Transfer)].limit = std::max<std::size_t>(1, limits.transfer);
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::all_done() const {
  if (running_ != 0) return false;
  for (const auto& l : lanes_) {
    if (!l.queue.empty()) return false;
  }
  return true;
}

std::vector<std::thread> WorkerPool::take_exited() {
  std::vector<std::thread> out;
  for (auto id : exited_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    out.push_back(std::move(it->second));
    threads_.erase(it);
  }
  exited_.clear();
  return out;
}

void WorkerPool::submit(Lane lane, std::function<void()> task, Refuse refuse) {
  std::vector<std::thread> finished;
  std::string refusal;
  {
    std::lock_guard<std::mutex> g(m_);
    finished = take_exited();
    LaneState& l = lanes_[static_cast<std::size_t>(lane)];
    if (stopping_) {
      refusal = kPoolStoppedText;
    } else {
      l.queue.push_back(std::move(task));
      // When there are at least as many idle workers as queued tasks, one of them can take this
      // task, so no worker is started.
      if (l.idle >= l.queue.size()) {
        l.cv.notify_one();
      } else if (l.workers < l.limit) {
        const std::uint64_t id = next_id_++;
        try {
          // The new worker takes the lock first thing, so it finds itself in threads_.
          threads_.emplace(id, spawner_([this, lane, id] { worker_main(lane, id); }));
          ++l.workers;
        } catch (const std::system_error& e) {
          // With a worker of its own the lane takes the task in turn; without one, never.
          if (l.workers == 0) {
            l.queue.pop_back();
            refusal = kNoWorkerText + os_error_text(e.code().value());
          }
        }
      }
    }
  }
  // Joins and the refusal happen after the lock is released. A join waits for the thread to finish
  // exiting, and a refusal that submits again would otherwise block on m_.
  for (auto& t : finished) t.join();
  if (!refusal.empty()) refuse(std::move(refusal));
}

void WorkerPool::wait_idle() {
  std::unique_lock<std::mutex> lk(m_);
  idle_cv_.wait(lk, [&] { return all_done(); });
}

void WorkerPool::shutdown() {
  std::vector<std::thread> all;
  {
    std::unique_lock<std::mutex> lk(m_);
    // Queued tasks still run, because stopping_ is set only once every queue is empty and no task
    // is running.
    idle_cv_.wait(lk, [&] { return all_done(); });
    stopping_ = true;
    for (auto& l : lanes_) l.cv.notify_all();
    for (auto& [id, t] : threads_) {
      VZ_CHECK(t.get_id() != std::this_thread::get_id(), "worker pool shut down from its own worker");
      all.push_back(std::move(t));
    }
    threads_.clear();
    exited_.clear();
  }
  for (auto& t : all) t.join();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> g(m_);
  std::size_t n = 0;
  // Counts workers whose loop has not yet returned.
  for (const auto& l : lanes_) n += l.workers;
  return n;
}

void WorkerPool::worker_main(Lane lane, std::uint64_t id) {
  std::unique_lock<std::mutex> lk(m_);
  LaneState& l = lanes_[static_cast<std::size_t>(lane)];
  for (;;) {
    if (!l.queue.empty()) {
      auto task = std::move(l.queue.front());
      l.queue.pop_front();
      ++running_;
      lk.unlock();
      task();
      task = nullptr;  // whatever the task owns is released outside the lock
      lk.lock();
      --running_;
      // Wakes wait_idle and shutdown when this was the last running task and no queue holds work.
      if (all_done()) idle_cv_.notify_all();
      continue;
    }
    if (stopping_) break;
    ++l.idle;
    // The idle count lets submit wake this worker instead of starting another; a timeout with an
    // empty queue ends the loop.
    const bool woke = l.cv.wait_for(lk, kIdleLifetime, [&] { return !l.queue.empty() || stopping_; });
    --l.idle;
    if (!woke) break;
  }
  --l.workers;
  // The thread object stays in threads_ until a later submit or shutdown joins it.
  exited_.push_back(id);
}

}  // namespace vz::app
