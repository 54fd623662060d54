#include <glib.h>

#include <deque>
#include <mutex>
#include <unordered_set>

#include "vz/platform/main_thread.hpp"

namespace vz::platform {

struct GlibMainThread::Shared {
  std::mutex m;
  bool closed = false;
  std::unordered_set<GSource*> pending;  // each holds one reference of ours
};

namespace {
struct Posted {
  std::shared_ptr<GlibMainThread::Shared> shared;
  std::function<void()> task;
  GSource* source = nullptr;
};

gboolean run_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  bool run = false;
  {
    std::lock_guard<std::mutex> g(p->shared->m);
    if (p->shared->pending.erase(p->source) > 0) {
      run = !p->shared->closed;
      g_source_unref(p->source);  // the context keeps its own reference while dispatching
    }
  }
  if (run) p->task();
  return G_SOURCE_REMOVE;
}
}  // namespace

GlibMainThread::GlibMainThread() : shared_(std::make_shared<Shared>()) {}
GlibMainThread::~GlibMainThread() { close(); }

bool GlibMainThread::post(std::function<void()> task) {
  auto* posted = new Posted{shared_, std::move(task), nullptr};
  GSource* src = g_idle_source_new();
  posted->source = src;
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, run_posted, posted, [](gpointer d) { delete static_cast<Posted*>(d); });
  std::lock_guard<std::mutex> g(shared_->m);
  if (shared_->closed) {
    g_source_unref(src);  // finalises it, which frees the task unrun
    return false;
  }
  shared_->pending.insert(src);
  g_source_attach(src, nullptr);
  return true;
}

void GlibMainThread::close() {
  std::unordered_set<GSource*> dropped;
  {
    std::lock_guard<std::mutex> g(shared_->m);
    shared_->closed = true;
    dropped.swap(shared_->pending);
  }
  // Destroying the sources frees their tasks without running them.
  for (GSource* s : dropped) {
    g_source_destroy(s);
    g_source_unref(s);
  }
}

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
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->closed = true;
    dropped.swap(state_->queue);
  }
}

}  // namespace vz::platform
