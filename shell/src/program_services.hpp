#pragma once
// The services the program registers, in their order.
#include <memory>

#include "instance_and_process.hpp"
#include "launch.hpp"

namespace vz::shell {

class Shell;

// Registers single-instance, shell, fs, dialog, store, deep-link, global-shortcut, process,
// updater, then credentials, in that order. The one place where the services are chosen
// (program_services.cpp): each is an object made now, or a factory that the build calls once the
// toolkit is up and the configuration is there (Shell::ServiceFactory).
void register_program_services(Shell& shell, std::shared_ptr<const Launch> launch, SecondInstanceCallback on_second);

}  // namespace vz::shell
