/*
 * Tests the single-instance guard. The first start to acquire a folder and id gets a
 * SingleInstance owning a socket there; a later start sends its Handover of arguments and folder
 * to it and gets null back. Server runs serve() on a thread and records each Handover it delivers.
 * connect_to plays a raw client that probes how the listener copes with stale files, crashes,
 * garbage, and slow or silent peers. The InstanceFolder tests cover how the folder is chosen and
 * its ownership and permission checks.
 */
#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

using namespace vz;
using namespace vz::shell;
namespace fs = std::filesystem;

namespace {

// The socket is named after this id, as io.example.test.sock in the given folder.
constexpr const char* kId = "io.example.test";

// A fresh folder per test from mkdtemp, which fills in the six X characters; it is removed with
// everything in it afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vz-si-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// An Environment over a copy of the map, nullopt for absent names.
Environment env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// serve() on a thread of its own, recording what it is handed.
struct Server {
  std::unique_ptr<SingleInstance> instance;
  std::mutex m;
  std::condition_variable cv;
  // Each Handover that serve delivers, guarded by m; cv is signalled after each push.
  std::vector<Handover> got;
  std::thread thread;

  // The thread starts in the constructor body, after instance is set, because the lambda uses it.
  explicit Server(std::unique_ptr<SingleInstance> i) : instance(std::move(i)) {
    thread = std::thread([this] {
      instance->serve([this](Handover h) {
        std::lock_guard<std::mutex> g(m);
        got.push_back(std::move(h));
        cv.notify_all();
      });
    });
  }
  ~Server() {
    // release is called before join, since the join waits for serve to return.
    instance->release();
    thread.join();
  }
  // Waits up to ten seconds for a first Handover and returns the earliest one, or an empty
  // Handover after a failed expectation when none came.
  Handover wait_one() {
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return !got.empty(); }));
    return got.empty() ? Handover{} : got.front();
  }
};

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  return addr;
}

// A client of the instance's socket, as another start would be, but saying what the test wants.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = address_of(path);
  // Returns the connected descriptor, or -1 with the socket closed when nobody listens.
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? fd : (::close(fd), -1);
}

// Binding creates the socket file, and closing without unlinking leaves a file with nothing
// listening behind it.
void leave_stale_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = address_of(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::listen(fd, 1);
  ::close(fd);  // the file stays, nobody listens
}

}  // namespace

TEST(SingleInstance, ALaterStartHandsItsArgumentsAndFolderToTheFirst) {
  TempDir dir;
  // An empty Handover: a first start has nothing to hand over.
  auto first = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(first.ok()) << first.error();
  // A non-null instance means this start is the first.
  ASSERT_NE(first.value(), nullptr);
  EXPECT_EQ(first.value()->socket_path(), dir.path / "io.example.test.sock");
  struct stat st {};
  ASSERT_EQ(::lstat(first.value()->socket_path().c_str(), &st), 0);
  // The socket is for its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Server server(std::move(first).value());

  // The arguments include a deep link and non-ASCII text, which must arrive unchanged.
  const Handover second{{"vezirivivur://auth?token=t&state=s", "--flag", "ünï"}, "/some/folder"};
  auto later = SingleInstance::acquire(dir.path, kId, second);
  ASSERT_TRUE(later.ok()) << later.error();
  // ok with a null instance means the Handover went to the running one.
  EXPECT_EQ(later.value(), nullptr);
  const Handover got = server.wait_one();
  EXPECT_EQ(got.args, second.args);
  EXPECT_EQ(got.cwd, second.cwd);
}

TEST(SingleInstance, AfterReleaseTheNextStartIsTheFirst) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(first.ok() && first.value());
  first.value()->release();
  // release removes the socket file.
  EXPECT_FALSE(fs::exists(dir.path / "io.example.test.sock"));
  auto next = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next.value(), nullptr);
}

TEST(SingleInstance, AStaleSocketDoesNotStopAStart) {
  TempDir dir;
  leave_stale_socket(dir.path / "io.example.test.sock");
  // The stale file does not block the start: it becomes the first, and later starts reach it.
  auto first = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);
  Server server(std::move(first).value());
  auto later = SingleInstance::acquire(dir.path, kId, Handover{{"x"}, "/"});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later.value(), nullptr);
  EXPECT_EQ(server.wait_one().args, std::vector<std::string>{"x"});
}

TEST(SingleInstance, AFirstInstanceThatCrashedLeavesNothingInTheWay) {
  TempDir dir;
  // The child acquires and then calls _exit, which skips destructors, so nothing is released.
  const pid_t child = ::fork();
  if (child == 0) {
    auto first = SingleInstance::acquire(dir.path, kId, Handover{});
    // Ends without giving anything up, as a crash would.
    ::_exit(first.ok() && first.value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit status 0 means the child did become the first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The socket file stays behind after the child is gone.
  ASSERT_TRUE(fs::exists(dir.path / "io.example.test.sock"));
  auto next = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(next.ok()) << next.error();
  // Yet the next start still becomes the first.
  EXPECT_NE(next.value(), nullptr);
}

TEST(SingleInstance, AClientThatSendsNonsenseIsIgnored) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(first.ok() && first.value());
  const fs::path sock = first.value()->socket_path();
  Server server(std::move(first).value());
  const int fd = connect_to(sock);
  ASSERT_GE(fd, 0);
  ::send(fd, "{not json", 9, 0);
  ::shutdown(fd, SHUT_WR);
  char buf[8];
  // recv returning 0 means the instance closed the connection without writing anything.
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // no answer: closed
  ::close(fd);
  // The listener keeps serving after the bad message.
  auto later = SingleInstance::acquire(dir.path, kId, Handover{{"after"}, "/"});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later.value(), nullptr);
  EXPECT_EQ(server.wait_one().args, std::vector<std::string>{"after"});
}

TEST(SingleInstance, SomethingElseAtTheSocketsNameIsRefused) {
  TempDir dir;
  { std::FILE* f = std::fopen((dir.path / "io.example.test.sock").c_str(), "w"); std::fclose(f); }
  auto r = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_FALSE(r.ok());
  // The refusal names the path, and the regular file is left in place.
  EXPECT_EQ(r.error(), "single instance: " + (dir.path / "io.example.test.sock").string() + " is not a socket");
  // Left where it was, and the lock given back.
  EXPECT_TRUE(fs::is_regular_file(dir.path / "io.example.test.sock"));
  fs::remove(dir.path / "io.example.test.sock");
  auto next = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(next.ok()) << next.error();
  // With the file gone the id can be acquired again, so the failed attempt kept no lock.
  EXPECT_NE(next.value(), nullptr);
}

TEST(InstanceFolder, TheRuntimeFolderMustBeTheUsersAlone) {
  TempDir dir;
  ::chmod(dir.path.c_str(), 0700);
  // With mode 0700 the runtime folder itself is used.
  auto ok = instance_folder(env_of({{"XDG_RUNTIME_DIR", dir.path.string()}}), kId);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), dir.path);

  ::chmod(dir.path.c_str(), 0777);
  auto open = instance_folder(env_of({{"XDG_RUNTIME_DIR", dir.path.string()}}), kId);
  ASSERT_FALSE(open.ok());
  // Group or world write access is refused.
  EXPECT_EQ(open.error(), "single instance: the folder " + dir.path.string() + " can be written by other users");

  ::chmod(dir.path.c_str(), 0700);
  // The ownership check needs chown, which only root may do, so the rest is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  // 4242 is just some uid other than the test's own.
  ASSERT_EQ(::chown(dir.path.c_str(), 4242, 4242), 0);
  auto theirs = instance_folder(env_of({{"XDG_RUNTIME_DIR", dir.path.string()}}), kId);
  ASSERT_FALSE(theirs.ok());
  EXPECT_EQ(theirs.error(), "single instance: the folder " + dir.path.string() + " belongs to another user");
}

TEST(InstanceFolder, WithoutARuntimeFolderAPrivateOneInTheTemporaryFolder) {
  TempDir tmp;
  const Environment env = env_of({{"TMPDIR", tmp.path.string()}});
  // Without XDG_RUNTIME_DIR the folder is <id>-<euid> inside TMPDIR.
  const fs::path expected = tmp.path / ("io.example.test-" + std::to_string(::geteuid()));
  auto made = instance_folder(env, kId);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value(), expected);
  struct stat st {};
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  // It is made for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call accepts the folder it made before.
  EXPECT_TRUE(instance_folder(env, kId).ok());  // the second time it is there already

  // Made beforehand by someone else's hand: readable by others, or a link elsewhere.
  ::chmod(expected.c_str(), 0755);
  // Once others can read it, it is refused rather than changed back.
  auto readable = instance_folder(env, kId);
  ASSERT_FALSE(readable.ok());
  EXPECT_EQ(readable.error(), "single instance: the folder " + expected.string() + " can be read by other users");
  fs::remove(expected);
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path, expected);
  // A symlink in its place is refused even though it leads to a folder.
  auto link = instance_folder(env, kId);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "single instance: the folder " + expected.string() + " is not a folder");
}

TEST(SingleInstance, APeerThatTricklesCannotHoldTheListenerUp) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(first.ok() && first.value());
  const fs::path sock = first.value()->socket_path();
  Server server(std::move(first).value());

  // One byte at a time, never done: each read on its own comes well within any read time-out.
  const int fd = connect_to(sock);
  ASSERT_GE(fd, 0);
  // Tells the trickling thread to stop; set only after the later start has returned.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const char* text = "{\"args\":[\"";
    for (std::size_t i = 0; !stop.load(); ++i) {
      // The start of a valid message, then x for ever, so the message never ends.
      const char c = i < std::strlen(text) ? text[i] : 'x';
      // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE; the loop stops once a send
      // fails.
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Lets the peer connect and send a byte or two before the later start tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // A real later start still gets through (it waits for the running instance up to its own limit).
  auto later = SingleInstance::acquire(dir.path, kId, Handover{{"after"}, "/"});
  stop = true;
  trickle.join();
  ::close(fd);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later.value(), nullptr);
  // The later Handover is the first one delivered, so the slow peer did not hold it up.
  EXPECT_EQ(server.wait_one().args, std::vector<std::string>{"after"});
}

TEST(SingleInstance, ManySilentPeersCannotKeepALaterStartFromHandingOver) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(first.ok() && first.value());
  const fs::path sock = first.value()->socket_path();
  Server server(std::move(first).value());

  // More than the listener keeps at a time; none of them sends anything or closes.
  std::vector<int> silent;
  // Opens 100 connections and keeps each one open without sending.
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_to(sock);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  bool elsewhere = false;
  // The last argument reports whether another instance was found running.
  auto later = SingleInstance::acquire(dir.path, kId, Handover{{"real"}, "/"}, &elsewhere);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later.value(), nullptr);
  // elsewhere is set because the Handover went to the running instance.
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(server.wait_one().args, std::vector<std::string>{"real"});
  // A silent peer is answered by nothing: at most closed.
  for (int fd : silent) {
    char c;
    // With MSG_DONTWAIT, recv gives -1 when nothing is waiting or 0 when closed; any data would
    // fail the check.
    EXPECT_LE(::recv(fd, &c, 1, MSG_DONTWAIT), 0);
    ::close(fd);
  }
}

TEST(SingleInstance, TwoStartsHalfwayThroughAreEachServed) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path, kId, Handover{});
  ASSERT_TRUE(first.ok() && first.value());
  const fs::path sock = first.value()->socket_path();
  Server server(std::move(first).value());

  // The first peer sends half its message and waits; the second one must not wait behind it.
  const int a = connect_to(sock);
  ASSERT_GE(a, 0);
  const std::string text_a = R"({"args":["a"],"cwd":"/"})";
  // Only the first 8 bytes are sent, so this peer's message stays incomplete.
  ASSERT_EQ(::send(a, text_a.data(), 8, 0), 8);
  auto later = SingleInstance::acquire(dir.path, kId, Handover{{"b"}, "/"});
  ASSERT_TRUE(later.ok()) << later.error();
  // b is delivered while a is still half sent.
  EXPECT_EQ(server.wait_one().args, std::vector<std::string>{"b"});

  ASSERT_EQ(::send(a, text_a.data() + 8, text_a.size() - 8, 0), static_cast<ssize_t>(text_a.size() - 8));
  ::shutdown(a, SHUT_WR);
  char ack[4] = {};
  // MSG_WAITALL asks for 4 bytes but gets 2 when the instance closes after its ok reply.
  EXPECT_EQ(::recv(a, ack, sizeof ack, MSG_WAITALL), 2);
  // ack was zeroed, so the two bytes form a terminated string.
  EXPECT_STREQ(ack, "ok");
  ::close(a);
  std::unique_lock<std::mutex> g(server.m);
  // Locks the Server's mutex directly to wait for the second Handover.
  ASSERT_TRUE(server.cv.wait_for(g, std::chrono::seconds(10), [&] { return server.got.size() == 2; }));
  // a comes second, after b.
  EXPECT_EQ(server.got[1].args, std::vector<std::string>{"a"});
}

TEST(SingleInstance, AFirstStartIsNotRunningElsewhere) {
  TempDir dir;
  bool elsewhere = false;
  // elsewhere stays false for a first start.
  auto first = SingleInstance::acquire(dir.path, kId, Handover{}, &elsewhere);
  ASSERT_TRUE(first.ok() && first.value());
  EXPECT_FALSE(elsewhere);
  bool broken = false;
  { std::FILE* f = std::fopen((dir.path / "io.example.other.sock").c_str(), "w"); std::fclose(f); }
  // A regular file at the other id's socket name makes acquire fail.
  auto refused = SingleInstance::acquire(dir.path, "io.example.other", Handover{}, &broken);
  // Refused before any lock was tried for: no other instance involved.
  ASSERT_FALSE(refused.ok());
  // broken stays false: the refusal happens without any running instance being involved.
  EXPECT_FALSE(broken);
}
