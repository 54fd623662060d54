#include "launch.hpp"

#include <unistd.h>

namespace vz::shell {

Launch launch_of(int argc, char** argv, std::string identifier, Environment env) {
  Launch l;
  for (int i = 0; i < argc; ++i) l.argv.emplace_back(argv[i]);
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) l.exe_path.assign(buf, static_cast<std::size_t>(n));
  else if (argc > 0) l.exe_path = argv[0];
  l.identifier = std::move(identifier);
  l.env = std::move(env);
  return l;
}

}  // namespace vz::shell
