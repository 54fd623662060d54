// The X11 clipboard against a private Xvfb, with xclip as the other client. A read must never
// run the main loop: other queued work (another paste) would then run in the middle of it.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vz/platform/linux/x11_desktop.hpp"

extern char** environ;

namespace vz::platform {
namespace {

pid_t spawn(std::vector<std::string> argv, int stdin_fd = -1, int keep_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  (void)keep_fd;  // inherited as it is not close-on-exec
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

class X11Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "320x200x24"}, -1,
                  fds[1]);
    close(fds[1]);
    ASSERT_GT(xvfb_, 0);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    // The toolkit belongs to the test's main, as it belongs to the program's.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    for (pid_t p : copies_) stop(p);
    stop(xvfb_);
  }

  // Has xclip own the clipboard with `data` as `target`, as another application would.
  static void copy_elsewhere(const std::string& data, const std::string& target, Clipboard& cb) {
    const std::string probe = "vz probe";
    ASSERT_TRUE(cb.write_text(probe).ok());
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // xclip must not hold the writing end itself
    pid_t pid = spawn({"xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i"}, fds[0]);
    close(fds[0]);
    ASSERT_GT(pid, 0);
    copies_.push_back(pid);
    std::thread writer([fd = fds[1], data] {
      std::size_t off = 0;
      while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      close(fd);
    });
    writer.join();
    // Ownership is taken after xclip has read all of its input; wait for the owner to change.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cb.read_text() == probe && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  }

  // Reads the clipboard and answers whether the main loop ran anything meanwhile.
  static std::pair<std::optional<std::string>, bool> read_watching_the_loop(Clipboard& cb) {
    bool ran = false;
    guint id = g_idle_add(+[](gpointer p) -> gboolean {
      *static_cast<bool*>(p) = true;
      return G_SOURCE_REMOVE;
    }, &ran);
    auto text = cb.read_text();
    bool ran_during = ran;
    if (!ran) g_source_remove(id);
    return {text, ran_during};
  }

  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
  static inline std::vector<pid_t> copies_;
};

TEST_F(X11Clipboard, ReadsOurOwnTextWithoutRunningTheLoop) {
  auto cb = make_x11_clipboard();
  ASSERT_TRUE(cb->open().ok());
  const std::string text = "naïve café — 日本語 ✓";
  ASSERT_TRUE(cb->write_text(text).ok());
  auto [read, ran] = read_watching_the_loop(*cb);
  EXPECT_EQ(read, text);
  EXPECT_FALSE(ran);
}

TEST_F(X11Clipboard, ReadsAnotherClientsTextWithoutRunningTheLoop) {
  auto cb = make_x11_clipboard();
  // Large enough to come in pieces.
  std::string big;
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + " ✓\n";
  for (const std::string& text : {std::string("theirs"), big}) {
    copy_elsewhere(text, "UTF8_STRING", *cb);
    auto [read, ran] = read_watching_the_loop(*cb);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), text.size());
    EXPECT_TRUE(*read == text);
    EXPECT_FALSE(ran);
  }
}

TEST_F(X11Clipboard, AnImageIsNoText) {
  auto cb = make_x11_clipboard();
  copy_elsewhere(std::string("\x89PNG\r\n\x1a\n", 8), "image/png", *cb);
  auto [read, ran] = read_watching_the_loop(*cb);
  EXPECT_EQ(read, std::nullopt);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vz::platform
