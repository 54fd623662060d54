#include "vz/engine/download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "vz/foundation/fd_io.hpp"
#include "vz/foundation/utf8.hpp"
#include "vz/http/client.hpp"

namespace vz::engine {

namespace fs = std::filesystem;

namespace {

// A partial file that keeps being swapped under us is given up after this many tries.
constexpr int kMaxAttempts = 16;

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

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int f = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
  }

 private:
  int fd_;
};

// Whether `name` in the models folder is a model to answer at once: anything the file system
// can report on, following links, except a link that leads out of the folder (refused) or to a
// partial file. A dangling link is not there: the download replaces the link itself.
Result<bool> existing_target(int dir_fd, const fs::path& dir, const std::string& name) {
  struct stat lst;
  if (::fstatat(dir_fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(lst.st_mode)) return true;
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) return false;
  std::unique_ptr<char, decltype(&std::free)> folder(::realpath(dir.c_str(), nullptr), &std::free);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath((dir / name).c_str(), nullptr), &std::free);
  if (!folder || !resolved) return false;
  const std::string inside = std::string(folder.get()) + "/";
  if (std::string_view(resolved.get()).substr(0, inside.size()) != inside) return err(kLinkOutsideText);
  // A link to a download under way is not a finished model either.
  return fs::path(resolved.get()).extension() != ".part";
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The partial file opened for writing without following a link and without waiting on a FIFO.
// A link in its place is removed and the file created afresh; anything else that is not a
// regular file is an error.
struct PartialFile {
  Fd fd;
  bool created = false;  // by this call: removed again when nothing is downloaded
};

Result<PartialFile> open_partial(int dir_fd, const std::string& name) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    struct stat lst;
    if (::fstatat(dir_fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return err(os_error_text(errno));
      Fd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
      if (fd.get() >= 0) return PartialFile{std::move(fd), true};
      if (errno == EEXIST) continue;  // someone else created it meanwhile
      return err(os_error_text(errno));
    }
    // A link, or a hard link that gives a file elsewhere this name too, would be written
    // through: it goes, and the file is created afresh.
    if (S_ISLNK(lst.st_mode) || (S_ISREG(lst.st_mode) && lst.st_nlink > 1)) {
      if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return err(os_error_text(errno));
      continue;
    }
    if (S_ISDIR(lst.st_mode)) return err(os_error_text(EISDIR));
    if (!S_ISREG(lst.st_mode)) return err(kPartialNotFileText);
    Fd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;  // swapped since the look
      return err(os_error_text(errno));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err(kPartialNotFileText);
    if (!same_file(st, lst) || st.st_nlink > 1) continue;  // swapped since the look
    return PartialFile{std::move(fd), false};
  }
  return err(kPartialNotFileText);
}

// Whether `name` still names the open file: the download that held the lock before may have
// renamed it into place or removed it.
bool still_named(int dir_fd, const std::string& name, int fd) {
  struct stat a, b;
  return ::fstatat(dir_fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &b) == 0 && same_file(a, b);
}

Status lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return err(os_error_text(errno));
  }
  return {};
}

// Streams the final success's body into the locked partial file, emptied first; any other
// final status fails the download as soon as its headers arrive, whatever its body does.
class PartialFileWriter final : public http::ResponseHandler {
 public:
  explicit PartialFileWriter(int fd) : fd_(fd) {}

  bool started() const { return started_; }

  Status on_headers(long status) override {
    if (status < 200 || status > 299) return err(status_failure_text(status));
    if (!started_) return start();
    return {};
  }

  Status on_body(std::string_view piece) override {
    if (!started_) VZ_TRY_STATUS(start());
    if (int e = write_all(fd_, piece)) return err(os_error_text(e));
    return {};
  }

  Status finish() {
    if (!started_) return start();
    return {};
  }

 private:
  // A success empties what an earlier attempt left before any of its body arrives.
  Status start() {
    started_ = true;
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return err(os_error_text(errno));
    return {};
  }

  int fd_;
  bool started_ = false;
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
  // Such a name is another download's partial file, which must never be answered as a model.
  if (fs::path(*name).extension() == ".part") return err(kPartialNameText);
  const fs::path target = dir.value() / *name;
  const fs::path partial = partial_path(target);
  const std::string target_name = target.filename().native();
  const std::string partial_name = partial.filename().native();
  const std::string answer = lossy_utf8(target.native());
  if (has_nul(target)) return err(kNulByteText);

  Fd dir_fd(::open(dir.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return err(os_error_text(errno));

  // One download per partial file at a time, across processes too: a second download of the
  // same target waits for the lock and then finds the finished file.
  PartialFile part;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) return err(kPartialNotFileText);
    VZ_TRY(bool present, existing_target(dir_fd.get(), dir.value(), target_name));
    if (present) return answer;
    VZ_TRY(PartialFile opened, open_partial(dir_fd.get(), partial_name));
    VZ_TRY_STATUS(lock_exclusive(opened.fd.get()));
    if (!still_named(dir_fd.get(), partial_name, opened.fd.get())) continue;
    part = std::move(opened);
    break;
  }
  // Nothing fetched: a partial file this call created goes again, under the lock.
  auto drop_unused = [&] {
    if (part.created && still_named(dir_fd.get(), partial_name, part.fd.get())) {
      ::unlinkat(dir_fd.get(), partial_name.c_str(), 0);
    }
  };
  auto present = existing_target(dir_fd.get(), dir.value(), target_name);
  if (!present.ok() || present.value()) {
    drop_unused();
    if (!present.ok()) return std::move(present).take_error();
    return answer;
  }

  PartialFileWriter writer(part.fd.get());
  http::ClientOptions options;
  options.extra_root_ca = settings.extra_root_ca;
  if (settings.connect_limit) options.connect_limit = *settings.connect_limit;
  if (settings.idle_limit) options.idle_limit = *settings.idle_limit;
  auto got = http::https_get(*url, writer, options, env);
  if (!got.ok() || got.value() < 200 || got.value() > 299) {
    if (!got.ok() && http::is_timed_out_text(got.error())) {
      // A server gone silent: what arrived is of no use, as nothing resumes it.
      if (still_named(dir_fd.get(), partial_name, part.fd.get())) ::unlinkat(dir_fd.get(), partial_name.c_str(), 0);
    } else if (!writer.started()) {
      drop_unused();
    }
    if (!got.ok()) return std::move(got).take_error();
    return err(status_failure_text(got.value()));
  }
  VZ_TRY_STATUS(writer.finish());
  // Closed before the rename, as a complete file, while a second descriptor keeps the lock
  // until the file is in place.
  Fd keeps_lock(::fcntl(part.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (keeps_lock.get() < 0) return err(os_error_text(errno));
  if (::close(part.fd.release()) != 0) return err(os_error_text(errno));
  if (::renameat(dir_fd.get(), partial_name.c_str(), dir_fd.get(), target_name.c_str()) != 0) {
    return err(os_error_text(errno));
  }
  return answer;
}

}  // namespace vz::engine
