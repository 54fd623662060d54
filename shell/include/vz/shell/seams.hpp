#pragma once
// What the shell offers a service beyond `Service`, and what a service may ask of the shell:
// the hooks, declared with the service where it is registered.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vz/foundation/environment.hpp"
#include "vz/foundation/result.hpp"
#include "vz/shell/service.hpp"

namespace vz::app {
class WorkerPool;
}
namespace vz::platform {
class MainThread;
}

namespace vz::shell {

// What a service can be created with (shell/src/program_services.cpp creates them).
struct ServiceDeps {
  std::shared_ptr<EventEmitter> events;           // usable from any thread once the loop runs
  std::shared_ptr<platform::MainThread> main_thread;
  std::shared_ptr<app::WorkerPool> pool;          // for work that blocks (network, large files)
  Environment env;                                // the process's environment
  std::vector<std::string> launch_args;           // the arguments this process was started with
};

// What the shell calls a service for beyond its commands. Each is optional; all run on the main
// thread.
struct ServiceHooks {
  // After the program's set-up hook, once the configured windows exist; its outcome is not
  // looked at (the deep-link service registers the schemes here).
  std::function<void()> on_setup;
  // The page that a window shows has gone: another page took its place, the window closed, or
  // the page's web process ended under it. What the page set up for itself alone (its hot keys)
  // goes with it.
  std::function<void(std::string_view window_label)> on_page_gone;
  // The program ends on purpose (its last window closed, the process service's exit or
  // restart), just before the process goes: for what must not be lost with it. Again after a
  // restart that failed, so it must be harmless to repeat.
  std::function<void()> on_exit;
  // A later launch handed its arguments and working folder over, once the main window has been
  // asked back.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second_launch;
};

// A service as the program registers it: the object and the hooks it asks for.
struct RegisteredService {
  RegisteredService(std::shared_ptr<Service> s, ServiceHooks h = {}) : service(std::move(s)), hooks(std::move(h)) {}
  template <class S>
  RegisteredService(std::shared_ptr<S> s, ServiceHooks h = {})
      : service(std::move(s)), hooks(std::move(h)) {}

  std::shared_ptr<Service> service;
  ServiceHooks hooks;
};

}  // namespace vz::shell
