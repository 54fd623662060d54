#pragma once
// Calling a service in a test as the shell would: on the calling thread, with the call's
// arguments valid only during `call`, and an answer that may come before `call` returns or later
// from any thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vz/shell/service.hpp"

namespace vz::shell::testing {

class Pending {
 public:
  Pending() : st_(std::make_shared<State>()) {}

  Reply reply() {
    return [st = st_](Result<JsonText> r) {
      std::lock_guard lock(st->m);
      ++st->calls;
      if (!st->result) st->result.emplace(std::move(r));
      st->cv.notify_all();
    };
  }
  bool ready() const {
    std::lock_guard lock(st_->m);
    return st_->result.has_value();
  }
  int reply_calls() const {
    std::lock_guard lock(st_->m);
    return st_->calls;
  }
  // Waits for the answer; `pump` (a main loop's iteration, say) runs between looks when given.
  Result<JsonText> wait(const std::function<void()>& pump = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(st_->m);
    while (!st_->result) {
      if (std::chrono::steady_clock::now() > deadline) return err("test: no answer in time");
      if (pump) {
        lock.unlock();
        pump();
        lock.lock();
      } else {
        st_->cv.wait_until(lock, deadline);
      }
    }
    return *st_->result;
  }

 private:
  struct State {
    mutable std::mutex m;
    std::condition_variable cv;
    std::optional<Result<JsonText>> result;
    int calls = 0;
  };
  std::shared_ptr<State> st_;
};

// Starts one call; false when the service has no such command.
inline bool start(Service& service, std::string_view command, std::string args_json, Pending& pending,
                  std::string_view window = "main") {
  const app::Args args(std::move(args_json));
  ServiceCall call{command, args, window, [](std::string_view key) -> Result<std::shared_ptr<ChannelSender>> {
                     return err("no channel `" + std::string(key) + "` in this test");
                   }};
  return service.call(call, pending.reply());
}

// One call to its answer. A command the service does not have answers "not handled".
inline Result<JsonText> call(Service& service, std::string_view command, std::string args_json = "{}",
                             const std::function<void()>& pump = {}, std::string_view window = "main") {
  Pending p;
  if (!start(service, command, std::move(args_json), p, window)) return err("not handled");
  return p.wait(pump);
}

// gtest helpers: the answer's JSON text, or its error text.
inline std::string ok_text(const Result<JsonText>& r) { return r.ok() ? r.value() : "error: " + r.error(); }
inline std::string err_text(const Result<JsonText>& r) { return r.ok() ? "ok: " + r.value() : r.error(); }

}  // namespace vz::shell::testing
