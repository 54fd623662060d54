#pragma once
// A D-Bus session of the test's own: a dbus-daemon on a socket in a temporary folder, with no
// activatable services (nothing on the machine gets started behind the test's back), and
// optionally gnome-keyring's Secret Service on it, its login keyring created and unlocked with a
// test password. The process's environment is pointed at it (DBUS_SESSION_BUS_ADDRESS, HOME,
// XDG_*), since libsecret and GDBus read only that.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vz::shell::testing {

inline constexpr const char* kKeyringTestPassword = "vz-test-password";

class PrivateSession {
 public:
  enum Kind {
    NoBus,        // the folders and the environment only: no session bus to be found
    BusOnly,      // a bus on which nothing provides a Secret Service
    WithKeyring,  // the bus and gnome-keyring's Secret Service, unlocked
  };

  // Empty `error()` when it started.
  explicit PrivateSession(Kind kind) {
    root_ = std::filesystem::temp_directory_path() / ("vz-session-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    for (const char* d : {"run", "home", "data", "config", "cache"}) std::filesystem::create_directories(root_ / d);
    ::chmod((root_ / "run").c_str(), 0700);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    // No X display: nothing may fall back to an X11-launched bus or prompt.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (kind == NoBus) return;

    const auto conf = root_ / "bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir=" << (root_ / "run").native() << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    bus_ = spawn({"dbus-daemon", "--config-file=" + conf.native(), "--nofork", "--print-address=3"},
                 -1, fds[1]);
    ::close(fds[1]);
    std::string address;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(fds[0]);
    if (bus_ <= 0 || address.empty()) {
      error_ = "dbus-daemon did not start";
      return;
    }
    address_ = address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The process-wide session connection would end the process when the bus goes at the end of
    // the test; keep it from doing so.
    GError* e = nullptr;
    session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!session_) {
      error_ = std::string("cannot reach the test bus: ") + (e ? e->message : "?");
      if (e) g_error_free(e);
      return;
    }
    g_dbus_connection_set_exit_on_close(session_, FALSE);
    if (kind != WithKeyring) return;

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0]);
    ::close(in[0]);
    const std::string pw = kKeyringTestPassword;
    if (::write(in[1], pw.data(), pw.size()) != static_cast<ssize_t>(pw.size())) error_ = "cannot pass the password";
    ::close(in[1]);
    if (keyring_ <= 0) {
      error_ = "gnome-keyring-daemon did not start";
      return;
    }
    if (!wait_for_name("org.freedesktop.secrets")) error_ = "the Secret Service never appeared on the test bus";
  }

  ~PrivateSession() {
    stop(keyring_);
    stop(bus_);
    if (session_) g_object_unref(session_);
    std::filesystem::remove_all(root_);
  }

  const std::string& error() const { return error_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  // `stdin_fd` becomes the child's standard input, `fd3` its descriptor 3; nothing else of ours
  // is inherited (the pipes are close-on-exec).
  static pid_t spawn(std::vector<std::string> argv, int stdin_fd = -1, int fd3 = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  static void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  bool wait_for_name(const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      GVariant* r = g_dbus_connection_call_sync(session_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
      }
      if (owned) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path root_;
  std::string address_;
  std::string error_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  GDBusConnection* session_ = nullptr;
};

}  // namespace vz::shell::testing
