#pragma once
// What the updater's tests share: temporary folders, real minisign keys and signatures, the
// loopback HTTPS update server, and a way to call the service and wait for its answer.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vz/foundation/result.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell::updater::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view bytes);
std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);
// Bytes that look random and differ for every seed.
std::string pattern_bytes(std::size_t n, unsigned seed);

struct ProgramRun {
  int exit_code = -1;
  std::string out;
};
// Runs argv[0] (found on PATH) with the rest as arguments; standard output is captured.
ProgramRun run_program(const std::vector<std::string>& argv);

// A minisign key pair made by the minisign tool, without a password.
struct TestKey {
  fs::path public_file;
  fs::path secret_file;
  std::string public_base64;  // the public-key file's Base64, the form the settings hold
  std::string id;             // as minisign prints it
};
TestKey make_key(const fs::path& dir, const std::string& name);
// The text of the signature file that minisign makes for `file`.
std::string sign(const TestKey& key, const fs::path& file, bool legacy = false,
                 const std::string& trusted_comment = "timestamp:1 file:package");

// The loopback HTTPS server of tests/integration/update_server.py, in a process of its own.
class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_file() const { return ca_; }
  // Options as the script's "route" command names them.
  void route(const std::string& path, nlohmann::json options);
  void release(const std::string& gate);
  std::vector<std::string> request_paths();
  // The bytes that endless answers have sent so far.
  std::uint64_t endless_sent();

 private:
  nlohmann::json command(const nlohmann::json& cmd);
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int port_ = 0;
  std::string ca_;
};

// A loopback TCP port that takes connections (the kernel completes them) but never reads or
// answers: a server that has hung.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The messages of one channel, in the order sent.
class RecordingChannel final : public ChannelSender {
 public:
  void send(JsonText message) override;
  std::vector<nlohmann::json> messages();

 private:
  std::mutex m_;
  std::vector<JsonText> messages_;
};

// One command call as the bridge makes it; `wait` gives the answer.
class PendingCall {
 public:
  // The channel stands for the page's Channel under the argument key that holds
  // {"__vzChannel": ...}.
  PendingCall(Service& service, std::string command, std::string args_json,
              std::shared_ptr<ChannelSender> channel = nullptr);
  bool handled() const { return handled_; }
  // Whether the answer has come, without waiting.
  bool answered();
  Result<JsonText> wait(std::chrono::seconds timeout = std::chrono::seconds(120));
  std::thread::id reply_thread();

 private:
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<JsonText>> answer;
    std::thread::id thread;
    int replies = 0;
  };
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
  bool handled_ = false;
};

Result<JsonText> call_and_wait(Service& service, std::string command, std::string args_json = "{}",
                               std::shared_ptr<ChannelSender> channel = nullptr);

// The bridge's answer for a channel key that is absent or holds no channel, as the tests' stand-in
// gives it.
std::string no_channel_text(std::string_view key);

}  // namespace vz::shell::updater::testing
