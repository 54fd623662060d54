#include "vz/engine/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <set>

#include "vz/foundation/utf8.hpp"
#include "vz/http/client.hpp"

namespace vz::engine {

namespace fs = std::filesystem;

namespace {

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Like `mkdir -p` with bits 0777 under the umask; a folder that appears meanwhile is fine.
Status create_dir_all(const fs::path& p) {
  if (p.empty()) return {};
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int e = errno;
  if (e != ENOENT) {
    if (is_dir(p)) return {};
    return err(os_error_text(e));
  }
  fs::path parent = p.parent_path();
  if (parent != p) {
    if (auto s = create_dir_all(parent); !s) return s;
  }
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  e = errno;
  if (is_dir(p)) return {};
  return err(os_error_text(e));
}

// One download per partial file at a time, process-wide: a second download of the same target
// waits here and then finds the finished file.
class PartialFileLocks {
 public:
  void lock(const std::string& key) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return busy_.count(key) == 0; });
    busy_.insert(key);
  }
  void unlock(const std::string& key) {
    {
      std::lock_guard<std::mutex> g(m_);
      busy_.erase(key);
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

PartialFileLocks& partial_file_locks() {
  static auto* locks = new PartialFileLocks;  // never destroyed: workers may outlive statics
  return *locks;
}

class PartialFileGuard {
 public:
  explicit PartialFileGuard(std::string key) : key_(std::move(key)) { partial_file_locks().lock(key_); }
  ~PartialFileGuard() { partial_file_locks().unlock(key_); }
  PartialFileGuard(const PartialFileGuard&) = delete;
  PartialFileGuard& operator=(const PartialFileGuard&) = delete;

 private:
  std::string key_;
};

// Streams the final success's body into the partial file; any other final status fails the
// download as soon as its headers arrive, whatever its body does.
class PartialFileWriter final : public http::ResponseHandler {
 public:
  explicit PartialFileWriter(fs::path partial) : partial_(std::move(partial)) {}
  ~PartialFileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status on_headers(long status) override {
    if (status < 200 || status > 299) return err(status_failure_text(status));
    // A success creates (or empties) the partial file before any of its body arrives.
    if (fd_ < 0) return open_partial();
    return {};
  }

  Status on_body(std::string_view piece) override {
    if (fd_ < 0) VZ_TRY_STATUS(open_partial());
    for (size_t done = 0; done < piece.size();) {
      ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(os_error_text(errno));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  // After a successful transfer: the file is complete on disk.
  Status finish() {
    if (fd_ < 0) VZ_TRY_STATUS(open_partial());
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return err(os_error_text(errno));
    return {};
  }

 private:
  Status open_partial() {
    if (has_nul(partial_)) return err(kNulByteText);
    fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return err(os_error_text(errno));
    return {};
  }

  fs::path partial_;
  int fd_ = -1;
};

}  // namespace

std::string status_failure_text(long code) {
  auto phrase = http::reason_phrase(code);
  return "download failed: HTTP " + std::to_string(code) + " " +
         std::string(phrase ? *phrase : "<unknown status code>");
}

Result<std::string> download_model(const DownloadSettings& settings, const Environment& env,
                                   std::string_view url_text, std::string_view file) {
  auto url = http::parse_url(url_text);
  if (!url) return err("invalid URL");
  if (url->scheme != "https") return err("model download must use https");
  if (!url->host || *url->host != settings.allowed_host) return err("model download host not allowed");

  auto dir = models_dir(env);
  if (!dir) return std::move(dir).take_error();
  if (auto s = create_dir_all(dir.value()); !s) return std::move(s).take_error();

  auto name = file_name_part(file);
  if (!name) return err("invalid file name");
  const fs::path target = dir.value() / *name;
  const fs::path partial = partial_path(target);

  PartialFileGuard guard(partial.native());
  struct stat st;
  if (!has_nul(target) && ::stat(target.c_str(), &st) == 0) return lossy_utf8(target.native());

  PartialFileWriter writer(partial);
  http::ClientOptions options;
  options.extra_root_ca = settings.extra_root_ca;
  VZ_TRY(long status, http::https_get(*url, writer, options, env));
  if (status < 200 || status > 299) return err(status_failure_text(status));
  VZ_TRY_STATUS(writer.finish());
  if (has_nul(target)) return err(kNulByteText);
  if (::rename(partial.c_str(), target.c_str()) != 0) return err(os_error_text(errno));
  return lossy_utf8(target.native());
}

}  // namespace vz::engine
