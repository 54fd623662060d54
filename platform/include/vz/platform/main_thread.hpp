#pragma once
// Hands a closure to the thread that runs the event loop.
#include <functional>
#include <memory>

namespace vz::platform {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues the task; false when the loop no longer accepts work (it has ended). A queued task
  // that is never run is destroyed, which callers can observe through what it owns.
  virtual bool post(std::function<void()> task) = 0;
};

// The GLib default main context. `close()` marks the loop as ended: later posts are refused
// and tasks still queued are destroyed without running.
class GlibMainThread final : public MainThread {
 public:
  GlibMainThread();
  ~GlibMainThread() override;
  bool post(std::function<void()> task) override;
  void close();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// For unit tests: tasks wait in a queue until the test runs them.
class QueueMainThread final : public MainThread {
 public:
  bool post(std::function<void()> task) override;
  // Runs queued tasks (including ones they queue) until none is left; returns how many ran.
  int run_pending();
  // Refuses further posts and drops what is queued.
  void close();

  QueueMainThread();
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vz::platform
