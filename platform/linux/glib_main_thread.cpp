#include <glib.h>

#include <deque>
#include <mutex>

#include "vz/platform/linux/glib_main_thread.hpp"

namespace vz::platform {

// One source holds the queue and runs one task per pass of the loop, at a priority just below
// the window system's events. A task may hold the loop for a long time (a paste sleeps through
// its pauses); the events that arrived meanwhile, such as another client asking for the clipboard
// we own, are then handled before the next task starts, as they would be between two separate
// user actions.
constexpr int kTaskPriority = G_PRIORITY_DEFAULT + 1;

struct GlibMainThread::Shared {
  std::mutex m;
  bool closed = false;
  std::deque<std::function<void()>> queue;  // guarded by m
  GSource* source = nullptr;
};

namespace {

struct QueueSource {
  GSource base;
  GlibMainThread::Shared* shared;
};

gboolean dispatch_one(GSource* source, GSourceFunc, gpointer) {
  auto* shared = reinterpret_cast<QueueSource*>(source)->shared;
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> g(shared->m);
    if (!shared->closed && !shared->queue.empty()) {
      task = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    g_source_set_ready_time(source, shared->queue.empty() || shared->closed ? -1 : 0);
  }
  if (task) task();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kQueueSourceFuncs = {nullptr, nullptr, dispatch_one, nullptr, nullptr, nullptr};

}  // namespace

GlibMainThread::GlibMainThread() : shared_(std::make_shared<Shared>()) {
  GSource* src = g_source_new(&kQueueSourceFuncs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(src)->shared = shared_.get();
  g_source_set_priority(src, kTaskPriority);
  g_source_set_ready_time(src, -1);
  g_source_attach(src, nullptr);
  shared_->source = src;
}

GlibMainThread::~GlibMainThread() {
  close();
  g_source_destroy(shared_->source);
  g_source_unref(shared_->source);
}

bool GlibMainThread::post(std::function<void()> task) {
  std::lock_guard<std::mutex> g(shared_->m);
  if (shared_->closed) return false;
  shared_->queue.push_back(std::move(task));
  // Wakes the loop when called from another thread.
  g_source_set_ready_time(shared_->source, 0);
  return true;
}

void GlibMainThread::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> g(shared_->m);
    shared_->closed = true;
    dropped.swap(shared_->queue);
    g_source_set_ready_time(shared_->source, -1);
  }
  // Destroyed here, outside the lock, without running.
}

}  // namespace vz::platform
