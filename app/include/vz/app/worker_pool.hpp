#pragma once
// The asynchronous runtime: tasks run on worker threads, in lanes of a bounded size each, so
// that no flood of requests can start an unbounded number of threads and no kind of task can
// keep another kind from starting. Within a lane, tasks start in the order they were submitted.
// Workers are started as tasks arrive and end after a while without work. A task that lasts as
// long as the program (a listener) would hold a worker for good: give it a thread of its own.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vz::app {

enum class Lane : std::size_t {
  Compute = 0,   // keeps processors busy (recognition, which runs its own compute threads)
  Wait = 1,      // blocks on an answer that comes soon (a paste waiting for the main thread)
  Transfer = 2,  // blocks for as long as the network takes (downloads)
};

// The most workers each lane may have at once.
struct PoolLimits {
  std::size_t compute = 2;
  std::size_t wait = 4;
  std::size_t transfer = 16;

  // One recognition per four hardware threads (each runs up to four compute threads), at least
  // two; the waiting lanes do not depend on the processor.
  static PoolLimits for_this_machine();
};

inline constexpr char kNoWorkerText[] = "could not start a worker thread: ";
inline constexpr char kPoolStoppedText[] = "the program is shutting down";

class WorkerPool {
 public:
  // Starts a thread running `body`, as std::thread does (and throws std::system_error as it
  // does when the system has no thread to give). Tests hand in one that fails.
  using Spawner = std::function<std::thread(std::function<void()> body)>;
  using Refuse = std::function<void(std::string error_text)>;

  WorkerPool();
  explicit WorkerPool(PoolLimits limits, Spawner spawner = {});
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();  // shutdown()

  // Queues `task` on `lane`. Exactly one of the two runs: `task` on a worker, or `refuse` on the
  // calling thread, with the reason, when the task can never run (no worker could be started
  // for an empty lane, or the pool has shut down).
  void submit(Lane lane, std::function<void()> task, Refuse refuse);

  // Blocks until no task is queued or running.
  void wait_idle();

  // Waits for every queued and running task, then ends every worker and joins it, so that no
  // worker is still exiting (running its thread-local clean-up) when this returns. Later
  // submits are refused. Must not be called from one of the pool's own workers.
  void shutdown();

  // Workers alive now, over all lanes.
  std::size_t threads() const;

 private:
  struct LaneState {
    std::size_t limit = 0;
    std::deque<std::function<void()>> queue;
    std::size_t workers = 0;
    std::size_t idle = 0;
    std::condition_variable cv;
  };

  void worker_main(Lane lane, std::uint64_t id);
  bool all_done() const;                       // under m_
  std::vector<std::thread> take_exited();      // under m_

  Spawner spawner_;
  mutable std::mutex m_;
  std::condition_variable idle_cv_;
  std::array<LaneState, 3> lanes_;
  std::map<std::uint64_t, std::thread> threads_;  // every worker not yet joined
  std::vector<std::uint64_t> exited_;             // workers whose loop has returned
  std::uint64_t next_id_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace vz::app
