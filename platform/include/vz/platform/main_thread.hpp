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

}  // namespace vz::platform
