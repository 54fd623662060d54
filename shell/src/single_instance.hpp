#pragma once
// One running program per user: the first start holds a lock and listens on a Unix-domain
// socket in a folder of the user's own; a later start hands its arguments and working folder
// to it over that socket and ends. The lock goes with the process, so a socket left behind by a
// crashed program does not stop the next start.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vz/foundation/environment.hpp"
#include "vz/foundation/result.hpp"

namespace vz::shell {

// A later start that finds the program running but cannot hand over writes this and the
// reason to standard error and ends with status 1.
inline constexpr std::string_view kHandOverFailurePrefix = "VeziriVivur is already running but did not take this start over: ";

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// $XDG_RUNTIME_DIR when set (it must be the user's and writable by nobody else), else a folder
// "<identifier>-<uid>" of the temporary folder ($TMPDIR, else /tmp), made private to the user.
Result<std::filesystem::path> instance_folder(const Environment& env, std::string_view identifier);

class SingleInstance {
 public:
  // The first start: a SingleInstance that listens. A later start: hands `self` over and
  // answers nullptr. Errors name what is wrong (an insecure folder, a socket nobody answers);
  // `running_elsewhere` is set when another process holds the instance, handed over or not.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& folder,
                                                          std::string_view identifier, const Handover& self,
                                                          bool* running_elsewhere = nullptr);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Answers later starts, calling `on_handover` for each, until release(). Blocks its thread.
  // Every start connected at a time is read at once, each within its own time limit, so starts
  // that send nothing cannot keep a real one waiting.
  void serve(const std::function<void(Handover)>& on_handover);
  // Gives the instance up: removes the socket and drops the lock, so that a new process can be
  // the first. From any thread; serve() returns soon after.
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance() = default;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::atomic<bool> released_{false};
};

}  // namespace vz::shell
