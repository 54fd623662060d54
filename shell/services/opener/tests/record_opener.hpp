#pragma once
// Installs the recording default handler (tests/tools/record-opener) under `dir`: its data and
// config folders then make it the handler GIO finds for every address the tests open.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace vz::shell::testing {

inline bool install_record_opener(const std::filesystem::path& dir) {
  std::string py = VZ_PYTHON, tool = VZ_RECORD_OPENER, cmd = "install", where = dir.native();
  char* argv[] = {py.data(), tool.data(), cmd.data(), where.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vz::shell::testing
