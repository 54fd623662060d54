#pragma once
// How this process was started, taken once at start-up.
#include <string>
#include <vector>

#include "vz/foundation/environment.hpp"

namespace vz::shell {

struct Launch {
  // The installed program's path as it was at start: an update may replace the file later, and
  // a restart must start the new one at the same path.
  std::string exe_path;
  std::vector<std::string> argv;  // argv[0] included
  std::string identifier;         // names the single-instance socket
  Environment env;

  std::vector<std::string> args() const { return {argv.begin() + (argv.empty() ? 0 : 1), argv.end()}; }
};

// readlink("/proc/self/exe"), else argv[0].
Launch launch_of(int argc, char** argv, std::string identifier, Environment env);

}  // namespace vz::shell
