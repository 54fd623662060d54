#include <glib.h>
#include <pthread.h>

#include <system_error>
#include <thread>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "instance_and_process.hpp"
#include "shell.hpp"
#include "single_instance.hpp"
#include "vz/foundation/os_error.hpp"

namespace vz::shell {

namespace {

class InstanceService final : public SingleInstanceService {
 public:
  InstanceService(std::shared_ptr<const Launch> launch, SecondInstanceCallback on_second)
      : launch_(std::move(launch)), on_second_(std::move(on_second)) {}

  std::string_view name() const override { return "single-instance"; }
  const ServiceCommands& commands() const override { return commands_; }  // none

  Status claim() override {
    bool elsewhere = false;
    Status claimed = claim_instance(elsewhere);
    if (!claimed && elsewhere) {
      // Not a fault of this program: the running one is stuck or busy. No abort, no core.
      std::fprintf(stderr, "%s%s\n", std::string(kHandOverFailurePrefix).c_str(), claimed.error().c_str());
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(1);
    }
    return claimed;
  }

  void listen(Shell& shell) override {
    SingleInstance* instance = instance_.get();
    // The listener lasts as long as the program, so it has a thread of its own rather than
    // holding one of the pool's bounded workers for good.
    try {
      std::thread([this, instance, &shell] {
        pthread_setname_np(pthread_self(), "vz-instance");
        instance->serve([this, &shell](Handover h) {
          on_second_(shell, h.args, h.cwd);
          shell.main_thread()->post([&shell, h = std::move(h)] { shell.second_launch(h.args, h.cwd); });
        });
      }).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "single instance: no thread for the listener: %s\n", e.what());
    }
  }

  void release() override {
    if (instance_) instance_->release();
  }

  void reclaim(Shell& shell) override {
    // The released instance's listener may still be polling it; it ends on its own and the
    // instance is kept for it until then (for the rest of the process: it is small).
    if (instance_) retired_.push_back(std::move(instance_));
    bool elsewhere = false;
    if (auto claimed = claim_instance(elsewhere); !claimed) {
      std::fprintf(stderr, "%s\n", claimed.error().c_str());
      return;
    }
    listen(shell);
  }

 private:
  ServiceCommands commands_;
  // Either this process is the instance now, or it has handed over and ends with status 0.
  Status claim_instance(bool& elsewhere) {
    VZ_TRY(std::filesystem::path folder, instance_folder(launch_->env, launch_->identifier));
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    VZ_TRY(instance_, SingleInstance::acquire(folder, launch_->identifier, Handover{launch_->args(), cwd}, &elsewhere));
    if (!instance_) {
      // Handed over: the running instance has the arguments.
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(0);
    }
    return {};
  }

  std::shared_ptr<const Launch> launch_;
  SecondInstanceCallback on_second_;
  std::unique_ptr<SingleInstance> instance_;
  std::vector<std::unique_ptr<SingleInstance>> retired_;
};

class ProcessService final : public Service {
 public:
  ProcessService(std::shared_ptr<const Launch> launch, Shell& shell) : launch_(std::move(launch)), shell_(shell) {
    commands_.add("exit", [this](const ServiceCall& call, Reply) { exit(call); })
        .add("restart", [this](const ServiceCall&, Reply reply) { restart(std::move(reply)); });
  }
  std::string_view name() const override { return "process"; }
  const ServiceCommands& commands() const override { return commands_; }

 private:
  [[noreturn]] void exit(const ServiceCall& call) {
    auto code = call.args.value("code");
    int status = 0;
    if (code && code.value() && code.value()->is_number_integer()) status = code.value()->get<int>();
    shell_.before_exit();
    shell_.release_instance();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }

  void restart(Reply reply) {
    // The new process must find no instance to hand over to.
    shell_.before_exit();
    shell_.release_instance();
    std::vector<char*> argv;
    for (const auto& a : launch_->argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(launch_->exe_path.c_str(), argv.data());
    const int e = errno;
    // This program runs on, so it is again the one that later launches hand over to.
    shell_.reclaim_instance();
    reply(err(std::string(kRestartFailedPrefix) + os_error_text(e)));
  }

  ServiceCommands commands_;
  std::shared_ptr<const Launch> launch_;
  Shell& shell_;
};

}  // namespace

std::shared_ptr<SingleInstanceService> make_single_instance_service(std::shared_ptr<const Launch> launch,
                                                                    SecondInstanceCallback on_second) {
  return std::make_shared<InstanceService>(std::move(launch), std::move(on_second));
}

std::shared_ptr<Service> make_process_service(std::shared_ptr<const Launch> launch, Shell& shell) {
  return std::make_shared<ProcessService>(std::move(launch), shell);
}

void reap_children_of_earlier_program() {
  // Nothing of this program has started a child yet: every child now is the earlier program's.
  std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  long pid = 0;
  while (children >> pid) {
    g_child_watch_add(static_cast<GPid>(pid), [](GPid, gint, gpointer) {}, nullptr);
  }
}

}  // namespace vz::shell
