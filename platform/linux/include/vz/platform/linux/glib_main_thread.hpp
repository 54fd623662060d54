#pragma once
#include <functional>
#include <memory>

#include "vz/platform/main_thread.hpp"

namespace vz::platform {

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

}  // namespace vz::platform
