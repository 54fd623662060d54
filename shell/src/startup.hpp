#pragma once
// The process's entry and the start-up routine.

namespace vz::shell {

// "unable to create thread with 8MiB stack: <system error>"
inline constexpr const char* kThreadFailurePrefix = "unable to create thread with 8MiB stack: ";
// "error while running VeziriVivur: <build error>"
inline constexpr const char* kBuildFailurePrefix = "error while running VeziriVivur: ";
inline constexpr const char* kContextThreadName = "vz-context";

// Calls run() and nothing else.
void bin_main(int argc, char** argv);
// Registers the services, the managed state, the command handler and the set-up hook, builds
// the context on a thread of its own, builds the application and runs its event loop. Returns
// only if the loop returns, which it does not.
void run(int argc, char** argv);

}  // namespace vz::shell
