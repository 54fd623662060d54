#pragma once
#include <functional>
#include <memory>

#include "vz/platform/main_thread.hpp"

namespace vz::platform {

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
