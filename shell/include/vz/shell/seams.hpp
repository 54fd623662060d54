#pragma once
// What the shell offers a service beyond `Service`, and what a service may offer the shell.
// A service implements the optional interfaces below (and those of launch_seams.hpp) next to
// `Service`; the shell looks for them with dynamic_cast on the registered object.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vz/foundation/environment.hpp"
#include "vz/foundation/result.hpp"
#include "vz/shell/launch_seams.hpp"
#include "vz/shell/service.hpp"

namespace vz::app {
class WorkerPool;
}
namespace vz::platform {
class MainThread;
}
namespace vz::config {
struct AppConfig;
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

// Called once on the main thread while the application is built, after the toolkit is up and
// before any window exists, with the built-in configuration (service settings under
// `config.plugins[<name>]`).
class BuildListener {
 public:
  virtual ~BuildListener() = default;
  virtual void on_build(const config::AppConfig& config) = 0;
};

// Called on the main thread when the page that a window shows goes: another page takes its
// place, or the window closes. What a page set up for itself alone (its hot keys) goes with it.
class PageListener {
 public:
  virtual ~PageListener() = default;
  virtual void on_page_gone(std::string_view window_label) = 0;
};

// Called on the main thread when the program ends on purpose (its last window closed, the
// process service's exit or restart), just before the process goes: for what must not be lost
// with it. Again after a restart that failed, so it must be harmless to repeat.
class ExitListener {
 public:
  virtual ~ExitListener() = default;
  virtual void on_exit() = 0;
};

}  // namespace vz::shell
