#pragma once
// The two services that the shell itself provides for the program: single instance and process.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launch.hpp"
#include "vz/foundation/result.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell {

class Shell;

// The single-instance service's duty while the application is built: be the first instance, or
// hand over to it and end this process with status 0.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  virtual Status claim() = 0;
  // Answers later launches from now on (the windows exist).
  virtual void listen(Shell& shell) = 0;
  // Lets a new process become the first instance (restart, exit). From any thread.
  virtual void release() = 0;
  // After a release that did not end the process (a restart whose exec failed): the instance
  // again, answering later launches; or, when another instance started meanwhile, hands over to
  // it and ends. On the main thread.
  virtual void reclaim(Shell& shell) = 0;
};

using SecondInstanceCallback =
    std::function<void(Shell& app, const std::vector<std::string>& args, const std::string& cwd)>;

// "single-instance": no commands of its own; registered as the shell's instance guard, it makes
// this process the first instance while the application is built, or hands over to the running
// one and ends this process with 0. Each later launch runs `on_second` on its listener's thread,
// then the services' second-launch hooks on the main thread.
class SingleInstanceService : public Service, public InstanceGuard {};
std::shared_ptr<SingleInstanceService> make_single_instance_service(std::shared_ptr<const Launch> launch,
                                                                    SecondInstanceCallback on_second);

// "process": exit (with `code`) and restart (the program's path as resolved at start, the same
// arguments, once the single instance is given up; taken up again when the exec fails).
std::shared_ptr<Service> make_process_service(std::shared_ptr<const Launch> launch, Shell& shell);

// After a restart the process still has the children of the program it ran before (the web
// views' helper processes). They end once the exec has closed their connections, and only this
// process can reap them: left alone they would stay defunct for as long as it runs. Called first
// thing at start-up; the main loop reaps them as they end.
void reap_children_of_earlier_program();

inline constexpr std::string_view kRestartFailedPrefix = "restart failed: ";

}  // namespace vz::shell
