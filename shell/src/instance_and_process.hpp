#pragma once
// The two services that the shell itself provides for the program: single instance and process.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launch.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell {

class Shell;

using SecondInstanceCallback =
    std::function<void(Shell& app, const std::vector<std::string>& args, const std::string& cwd)>;

// "single-instance": no commands of its own; while the application is built it makes this
// process the first instance or hands over to the running one and ends this process with 0.
// Each later launch runs `on_second` on a worker thread, then goes to the deep-link service
// (on the main thread) when that implements SecondLaunchListener.
std::shared_ptr<Service> make_single_instance_service(std::shared_ptr<const Launch> launch,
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
