#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <thread>

#include "vz/foundation/os_error.hpp"
#include "vz/foundation/user_folders.hpp"

namespace vz::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "single instance: ";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr char kAck[] = "ok";
// How long the listener gives one later start to hand its whole message over.
constexpr std::chrono::seconds kPeerTime{5};
// How long writing the two-byte answer may take (it fits in any socket buffer).
constexpr std::chrono::seconds kAckTime{1};
// Later starts read at once; beyond this the oldest one is given up.
constexpr std::size_t kMaxPeers = 64;

Error fail(std::string text) { return err(std::string(kPrefix) + text); }
Error fail_os(const std::string& what, int e) { return fail(what + ": " + os_error_text(e)); }

// A folder that is this user's and that nobody else can write into.
Status check_private_folder(const fs::path& folder, bool may_be_link) {
  struct stat st {};
  const int r = may_be_link ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st);
  if (r != 0) return fail_os("cannot use the folder " + folder.string(), errno);
  if (!S_ISDIR(st.st_mode)) return fail("the folder " + folder.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return fail("the folder " + folder.string() + " belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail("the folder " + folder.string() + " can be written by other users");
  }
  return {};
}

// An existing socket file that this user owns; anything else at that name is refused.
Status check_socket_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail_os("cannot use " + path.string(), errno);
  if (!S_ISSOCK(st.st_mode)) return fail(path.string() + " is not a socket");
  if (st.st_uid != ::geteuid()) return fail(path.string() + " belongs to another user");
  return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return fail("the socket path is too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

void set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Up to the peer's end of writing; false on an error, a time-out or more than `limit` bytes.
bool read_all(int fd, std::string& out, std::size_t limit) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return false;
  }
}

std::string encode(const Handover& h) {
  nlohmann::json j = {{"args", h.args}, {"cwd", h.cwd}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") || !j["cwd"].is_string()) {
    return std::nullopt;
  }
  Handover h;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = j["cwd"].get<std::string>();
  return h;
}

// The later start's side: hand over and wait for the first instance to take it.
Status hand_over(const fs::path& socket_path, const Handover& self) {
  VZ_TRY(sockaddr_un addr, socket_address(socket_path));
  // The first instance may hold the lock and not listen yet: it is in the middle of starting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail_os("cannot open a socket", errno);
    int e = 0;
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0) {
      if (auto ok = check_socket_file(socket_path); !ok) {
        ::close(fd);
        return ok;
      }
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        if (!peer_is_us(fd)) {
          ::close(fd);
          return fail("the program listening on " + socket_path.string() + " is another user's");
        }
        set_timeout(fd, SO_SNDTIMEO, std::chrono::seconds(10));
        set_timeout(fd, SO_RCVTIMEO, std::chrono::seconds(10));
        std::string ack;
        const bool sent = write_all(fd, encode(self)) && ::shutdown(fd, SHUT_WR) == 0;
        const bool answered = sent && read_all(fd, ack, 64) && ack == kAck;
        ::close(fd);
        if (answered) return {};
        return fail("the running instance did not take the arguments over " + socket_path.string());
      }
      e = errno;
    } else {
      e = errno;
    }
    ::close(fd);
    if (e != ENOENT && e != ECONNREFUSED && e != EAGAIN) return fail_os("cannot reach " + socket_path.string(), e);
    if (std::chrono::steady_clock::now() > deadline) {
      return fail("another instance is running but does not answer on " + socket_path.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<fs::path> instance_folder(const Environment& env, std::string_view identifier) {
  if (auto runtime = runtime_dir(env)) {
    VZ_TRY_STATUS(check_private_folder(*runtime, true));
    return *runtime;
  }
  fs::path folder = temp_dir(env) / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail_os("cannot create the folder " + folder.string(), errno);
  }
  // Made by us or by someone before us: either way it must be ours alone, and not a link.
  VZ_TRY_STATUS(check_private_folder(folder, false));
  struct stat st {};
  ::lstat(folder.c_str(), &st);
  if ((st.st_mode & 077) != 0) return fail("the folder " + folder.string() + " can be read by other users");
  return folder;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& folder, std::string_view identifier,
                                                                const Handover& self, bool* running_elsewhere) {
  const fs::path lock_path = folder / (std::string(identifier) + ".lock");
  const fs::path socket_path = folder / (std::string(identifier) + ".sock");
  VZ_TRY(sockaddr_un addr, socket_address(socket_path));

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail_os("cannot open " + lock_path.string(), errno);
  struct stat st {};
  if (::fstat(lock_fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
    ::close(lock_fd);
    return fail(lock_path.string() + " is not a file of this user");
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(lock_fd);
    if (e != EWOULDBLOCK) return fail_os("cannot lock " + lock_path.string(), e);
    if (running_elsewhere) *running_elsewhere = true;
    VZ_TRY_STATUS(hand_over(socket_path, self));
    return std::unique_ptr<SingleInstance>();
  }

  // Ours now. Whatever socket is still there was left by an instance that has ended.
  std::unique_ptr<SingleInstance> si(new SingleInstance());
  si->lock_fd_ = lock_fd;
  if (::lstat(socket_path.c_str(), &st) == 0) {
    VZ_TRY_STATUS(check_socket_file(socket_path));
    if (::unlink(socket_path.c_str()) != 0) return fail_os("cannot remove the old " + socket_path.string(), errno);
  }
  si->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (si->listen_fd_ < 0) return fail_os("cannot open a socket", errno);
  if (::bind(si->listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail_os("cannot listen on " + socket_path.string(), errno);
  }
  // From here the socket file is ours to remove again.
  si->socket_path_ = socket_path;
  // The folder is already private; the socket is made so as well.
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(si->listen_fd_, SOMAXCONN) != 0) return fail_os("cannot listen on " + socket_path.string(), errno);
  return si;
}

SingleInstance::~SingleInstance() {
  release();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void SingleInstance::release() {
  if (released_.exchange(true)) return;
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  // Wakes a serve() that waits in poll; it sees released_ and returns.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (lock_fd_ >= 0) {
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

namespace {

// One later start being read; each has its own deadline, so silent ones cannot hold up others.
struct Peer {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  std::string text;
};

// Reads what is there without waiting. True once the peer has ended its message; false while
// more may come. `failed` is set on an error or an oversized message.
bool read_some(Peer& peer, bool& failed) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = errno != EAGAIN && errno != EWOULDBLOCK;
      return false;
    }
    if (n == 0) return true;
    peer.text.append(buf, static_cast<std::size_t>(n));
    if (peer.text.size() > kMaxMessage) {
      failed = true;
      return false;
    }
  }
}

}  // namespace

void SingleInstance::serve(const std::function<void(Handover)>& on_handover) {
  std::vector<Peer> peers;
  auto drop = [&peers](std::size_t i) {
    ::close(peers[i].fd);
    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (!released_.load()) {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = peers.size(); i-- > 0;) {
      if (peers[i].deadline <= now) drop(i);
    }
    int wait_ms = 500;
    for (const auto& peer : peers) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(peer.deadline - now).count() + 1;
      wait_ms = std::min(wait_ms, static_cast<int>(std::max<long long>(left, 0)));
    }
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& peer : peers) fds.push_back({peer.fd, POLLIN, 0});
    const int r = ::poll(fds.data(), fds.size(), wait_ms);
    if (released_.load()) break;
    if (r <= 0) continue;

    // Peers first, by position, before the accept below changes the list.
    std::vector<Handover> taken;
    for (std::size_t i = peers.size(); i-- > 0;) {
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      bool failed = false;
      if (read_some(peers[i], failed)) {
        std::optional<Handover> h = decode(peers[i].text);
        if (h && write_all(peers[i].fd, kAck)) taken.push_back(std::move(*h));
        drop(i);
      } else if (failed) {
        drop(i);
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && !peer_is_us(fd)) {
        ::close(fd);
      } else if (fd >= 0) {
        set_timeout(fd, SO_SNDTIMEO, kAckTime);
        // Full: the oldest waiting peer makes room, so a new start always gets its turn.
        if (peers.size() >= kMaxPeers) drop(0);
        peers.push_back({fd, std::chrono::steady_clock::now() + kPeerTime, {}});
      }
    }
    // Oldest first, in the order the starts handed over.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) on_handover(std::move(*it));
  }
  for (const auto& peer : peers) ::close(peer.fd);
}

}  // namespace vz::shell
