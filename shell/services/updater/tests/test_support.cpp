/*
 * Implements the tests' shared helpers on POSIX and libsodium: temporary folders, binary file
 * reads and writes, Base64, reproducible pseudo-random bytes, and child processes started with
 * posix_spawnp. Keys and signatures come from running the minisign tool. The update server is a
 * Python child driven by one JSON command per line on its standard input, each answered by one
 * JSON line, after a first line giving its port and CA file. PendingCall hands the service a reply
 * callback sharing a Slot with it, and wait blocks on that Slot's condition variable. Helpers
 * report failure by throwing std::runtime_error, which fails the running test.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Passed to posix_spawnp so every child inherits the test's environment, PATH included.
extern char** environ;

namespace vz::shell::updater::testing {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// getline allocates the buffer, which is freed on every path; the line keeps its '\n', which the
// JSON parser reads as whitespace. End of file and a read error both mean the server has stopped
// answering.
std::string read_line(FILE* f) {
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n = ::getline(&line, &cap, f);
  std::string out = n > 0 ? std::string(line, static_cast<size_t>(n)) : std::string();
  ::free(line);
  if (n <= 0) fail("the update server ended its output");
  return out;
}

// Spawns argv with its standard input and output on new pipes (either may be skipped).
pid_t spawn(const std::vector<std::string>& argv, int* stdin_write, int* stdout_read) {
  // Pipes are close-on-exec so the parent's ends never reach the child; dup2 onto 0 or 1 gives the
  // child descriptors without that flag. Without a stdin pipe the child reads /dev/null instead of
  // the test's own input; without a stdout pipe it writes to the test's output.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (stdin_write && ::pipe2(in, O_CLOEXEC) != 0) fail("pipe");
  if (stdout_read && ::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_write) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_read) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so its read end sees end of file once the child closes its
  // output, and the child sees end of input once the parent closes stdin_write.
  if (stdin_write) {
    ::close(in[0]);
    *stdin_write = in[1];
  }
  if (stdout_read) {
    ::close(out[1]);
    *stdout_read = out[0];
  }
  if (rc != 0) fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Retries waitpid when a signal interrupts it; answers the exit code, 128 plus the signal number
// for a killed child as shells report it, or -1 when waitpid fails for another reason.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used when set and not empty; mkdtemp replaces the six X's in place and creates a
  // folder only its owner may use.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vz-updater-XXXXXX";
  if (!::mkdtemp(templ.data())) fail("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  // Every call takes an error_code, so the destructor never throws; directories get owner read,
  // write and search back before remove_all, which could not delete inside a folder left at 0555.
  std::error_code ec;
  // A test may have taken write access away; give it back so everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + p.string());
}

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL, so the string is cut back to the text before it.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string unbase64(std::string_view text) {
  // Decoded bytes are never more than the text, so text.size() is room enough; no characters are
  // ignored, so spaces or line breaks inside the text make it fail.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    fail("not Base64: " + std::string(text));
  }
  out.resize(len);
  return out;
}

std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string out;
  out.reserve(n);
  // The seed sets only the starting state; each step advances a linear congruential recurrence and
  // keeps bits 16 to 23, so the same seed always gives the same bytes.
  uint32_t x = seed * 2654435761u + 12345u;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<char>(x >> 16));
  }
  return out;
}

ProgramRun run_program(const std::vector<std::string>& argv) {
  int out_fd = -1;
  // The child's input is /dev/null; output is read to end of file before waiting, so a child
  // writing more than a pipe holds is never left blocked.
  pid_t pid = spawn(argv, nullptr, &out_fd);
  ProgramRun run;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  ::close(out_fd);
  run.exit_code = wait_exit(pid);
  return run;
}

TestKey make_key(const fs::path& dir, const std::string& name) {
  TestKey key;
  key.public_file = dir / (name + ".pub");
  key.secret_file = dir / (name + ".key");
  // -G makes the pair, -W without a password, -f over existing files, -p and -s naming the two
  // files.
  auto run = run_program({VZ_MINISIGN, "-G", "-W", "-f", "-p", key.public_file.string(), "-s",
                          key.secret_file.string()});
  if (run.exit_code != 0) fail("minisign -G failed");
  const std::string pub = read_file(key.public_file);
  key.public_base64 = base64(pub);
  const std::string marker = "minisign public key ";
  auto at = pub.find(marker);
  if (at == std::string::npos) fail("unexpected public-key file: " + pub);
  const std::size_t start = at + marker.size();
  // The id is the rest of the comment line after the marker, exactly as minisign prints it.
  key.id = pub.substr(start, pub.find('\n', start) - start);
  return key;
}

std::string sign(const TestKey& key, const fs::path& file, bool legacy, const std::string& trusted_comment) {
  // Legacy and prehashed signatures of the same file go to different files, so neither overwrites
  // the other.
  const fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  std::vector<std::string> argv = {VZ_MINISIGN, "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", trusted_comment};
  // -l goes right after -S to make a legacy signature; -x names the output file and -t sets the
  // trusted comment.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  if (run_program(argv).exit_code != 0) fail("minisign -S failed");
  return read_file(sig);
}

UpdateServer::UpdateServer() {
  int in = -1, out = -1;
  // -u keeps Python's output unbuffered, so each answer line arrives as soon as it is written.
  pid_ = spawn({VZ_PYTHON, "-u", VZ_UPDATE_SERVER_SCRIPT}, &in, &out);
  to_ = ::fdopen(in, "w");
  from_ = ::fdopen(out, "r");
  // The first line gives the port and the CA file of the server's certificate; commands may only
  // follow it.
  auto hello = nlohmann::json::parse(read_line(from_));
  port_ = hello.at("port").get<int>();
  ca_ = hello.at("ca").get<std::string>();
}

UpdateServer::~UpdateServer() {
  if (to_) ::fclose(to_);  // end of input stops the server
  // Gives the server up to 200 polls of 50 ms, 10 s in all, to exit; then kills and reaps it so no
  // process outlives the test.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    ::usleep(50 * 1000);
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_exit(pid_);
  }
  if (from_) ::fclose(from_);
}

nlohmann::json UpdateServer::command(const nlohmann::json& cmd) {
  // One command per line, flushed at once, since the answer is read right after.
  const std::string line = cmd.dump() + "\n";
  if (std::fputs(line.c_str(), to_) < 0 || std::fflush(to_) != 0) fail("the update server is gone");
  auto answer = nlohmann::json::parse(read_line(from_));
  // An answer without "ok": true throws with the whole answer, so a bad route or command fails the
  // test where it was made.
  if (!answer.value("ok", false)) fail("update server: " + answer.dump());
  return answer;
}

void UpdateServer::route(const std::string& path, nlohmann::json options) {
  // op and path are set last, over any keys of the same names in options.
  options["op"] = "route";
  options["path"] = path;
  command(options);
}

void UpdateServer::release(const std::string& gate) { command({{"op", "release"}, {"gate", gate}}); }

std::vector<std::string> UpdateServer::request_paths() {
  return command({{"op", "requests"}}).at("paths").get<std::vector<std::string>>();
}

std::uint64_t UpdateServer::endless_sent() { return command({{"op", "endless_sent"}}).at("bytes").get<std::uint64_t>(); }

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket failed");
  // Only family and loopback address are set, so port 0 asks the kernel for a free port, read back
  // by getsockname. With a backlog of 16 the kernel completes connections although accept is never
  // called.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

void RecordingChannel::send(JsonText message) {
  // send may come from worker threads while the test reads the messages.
  std::lock_guard<std::mutex> g(m_);
  messages_.push_back(std::move(message));
}

std::vector<nlohmann::json> RecordingChannel::messages() {
  std::lock_guard<std::mutex> g(m_);
  std::vector<nlohmann::json> out;
  // Each stored message is parsed under the lock; one that is not JSON throws.
  for (const auto& m : messages_) out.push_back(nlohmann::json::parse(m));
  return out;
}

std::string no_channel_text(std::string_view key) { return "no channel under `" + std::string(key) + "`"; }

PendingCall::PendingCall(Service& service, std::string command, std::string args_json,
                         std::shared_ptr<ChannelSender> channel) {
  app::Args args(std::move(args_json));
  ServiceCall call{
      .command = command,
      .args = args,
      .window_label = "main",
      .channel = [&](std::string_view key) -> Result<std::shared_ptr<ChannelSender>> {
        // Answers the given channel only when the argument under key exists, its raw text contains
        // __vzChannel, and a channel was given; otherwise the error text that no_channel_text
        // builds.
        auto raw = args.raw(key);
        if (!raw || raw->find("__vzChannel") == std::string_view::npos || !channel) return err(no_channel_text(key));
        return channel;
      },
  };
  // The callback holds its own reference to the slot, so a reply that comes after this PendingCall
  // is gone still has somewhere to go; it counts every reply but keeps only the first answer and
  // the thread that gave it.
  handled_ = service.call(call, [slot = slot_](Result<JsonText> answer) {
    std::lock_guard<std::mutex> g(slot->m);
    ++slot->replies;
    if (!slot->answer) {
      slot->answer = std::move(answer);
      slot->thread = std::this_thread::get_id();
    }
    slot->cv.notify_all();
  });
}

bool PendingCall::answered() {
  std::lock_guard<std::mutex> g(slot_->m);
  return slot_->answer.has_value();
}

Result<JsonText> PendingCall::wait(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> l(slot_->m);
  // Throws when no answer comes within timeout, or when more than one reply has arrived by the
  // time it wakes; a second reply later than that goes unseen.
  if (!slot_->cv.wait_for(l, timeout, [&] { return slot_->answer.has_value(); })) fail("no answer in time");
  if (slot_->replies != 1) fail("answered more than once");
  return *slot_->answer;
}

std::thread::id PendingCall::reply_thread() {
  std::lock_guard<std::mutex> g(slot_->m);
  return slot_->thread;
}

Result<JsonText> call_and_wait(Service& service, std::string command, std::string args_json,
                               std::shared_ptr<ChannelSender> channel) {
  PendingCall call(service, std::move(command), std::move(args_json), std::move(channel));
  // A command the service does not handle throws rather than waiting for an answer that cannot
  // come.
  if (!call.handled()) fail("command not handled");
  return call.wait();
}

}  // namespace vz::shell::updater::testing
