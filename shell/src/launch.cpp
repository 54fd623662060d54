/*
 * Builds a Launch from main's arguments: it copies argv and stores the identifier and environment.
 * For exe_path it prefers own_executable's result over argv[0].
 */
#include "launch.hpp"

#include "vz/foundation/user_folders.hpp"

namespace vz::shell {

Launch launch_of(int argc, char** argv, std::string identifier, Environment env) {
  Launch l;
  for (int i = 0; i < argc; ++i) l.argv.emplace_back(argv[i]);
  if (auto exe = own_executable()) l.exe_path = exe->string();
  else if (argc > 0) l.exe_path = argv[0];
  l.identifier = std::move(identifier);
  l.env = std::move(env);
  return l;
}

}  // namespace vz::shell
