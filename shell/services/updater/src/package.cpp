/*
 * Puts a downloaded package on disk and over the installed program. StagedFile creates a private
 * temporary file in the program's folder; download_verified streams the HTTPS body into it through
 * PackageWriter, which hashes each piece and sends throttled progress JSON, and then checks the
 * digest with verify_prehashed. Only after that should put_in_place give the file the program's
 * mode, make it durable and rename it over the program; the StagedFile destructor unlinks the file
 * whenever that rename did not happen. resolve_install_target and check_signed_version are checks
 * to run before anything is staged.
 */
#include "package.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>

#include "vz/foundation/fd_io.hpp"
#include "vz/foundation/os_error.hpp"
#include "vz/shell/updater_service.hpp"

namespace vz::shell::updater {

namespace fs = std::filesystem;

namespace {

// The message is the install prefix, the path and the OS's text for `errnum`.
Error install_error(const fs::path& path, int errnum) {
  return err(kInstallFailedPrefix + path.string() + ": " + os_error_text(errnum));
}

// write_all returns a nonzero errno on failure, which becomes the error text.
Status write_bytes(int fd, std::string_view bytes) {
  if (int e = write_all(fd, bytes)) return err(os_error_text(e));
  return {};
}

// Writes the final 200 response's body into the staged file and hashes it on the way. Progress
// goes to the page at a bounded rate: each message covers every piece since the one before.
class PackageWriter final : public http::ResponseHandler {
 public:
  PackageWriter(int fd, std::uint64_t max_bytes, ChannelSender& progress)
      : fd_(fd), max_bytes_(max_bytes), progress_(progress) {}

  Status on_headers(long status) override {
    // Any status but 200 ends the transfer before a byte of its body reaches the file.
    if (status != 200) return err(http_status_text(status));
    // The length of the body is not known here; the page is told so rather than told wrong.
    progress_.send(R"({"event":"Started","data":{"contentLength":null}})");
    last_sent_ = Clock::now();
    return {};
  }

  Status on_body(std::string_view piece) override {
    // Written as a subtraction so it cannot overflow: received_ never exceeds max_bytes_, so the
    // difference is the room left. With a limit of 100 and 90 received, a piece of 11 is refused
    // before any of it is written.
    if (piece.size() > max_bytes_ - received_) return err(package_too_large_text(max_bytes_));
    VZ_TRY_STATUS(write_bytes(fd_, piece));
    // Hashing exactly the bytes just written keeps the digest equal to the file's contents.
    hash_.update(piece);
    received_ += piece.size();
    unreported_ += piece.size();
    // Between messages, bytes only pile up in unreported_; a message is sent only once
    // kProgressInterval has passed since the last one.
    if (Clock::now() - last_sent_ >= kProgressInterval) send_progress();
    return {};
  }

  // What has arrived since the last message.
  void flush_progress() {
    if (unreported_ > 0) send_progress();
  }

  // Finishes the hash, so it belongs after the whole body has arrived, and only once.
  Digest digest() { return hash_.finish(); }

 private:
  using Clock = std::chrono::steady_clock;

  void send_progress() {
    // chunkLength is the byte count since the previous message, not a running total; resetting the
    // count with the time puts each byte in exactly one message.
    progress_.send(R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(unreported_) + "}}");
    unreported_ = 0;
    last_sent_ = Clock::now();
  }

  int fd_;
  std::uint64_t max_bytes_;
  ChannelSender& progress_;
  Blake2b512 hash_;
  std::uint64_t received_ = 0;
  std::uint64_t unreported_ = 0;
  Clock::time_point last_sent_ = Clock::now();
};

}  // namespace

Result<std::unique_ptr<StagedFile>> StagedFile::create_beside(const fs::path& target) {
  // Hidden, unpredictable, created exclusively with mode 0600: nobody else can slip bytes in.
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX.part")).string();
  // mkostemps fills "XXXXXX" in place, which is why `name` is passed writable, and keeps the
  // 5-character ".part" suffix after it.
  int fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return err(kInstallFailedPrefix + std::string("cannot write beside ") + target.string() + ": " + os_error_text(e));
  }
  return std::unique_ptr<StagedFile>(new StagedFile(fs::path(name), fd));
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  // Every error path after create_beside thus removes the partial file when the StagedFile is
  // destroyed.
  if (!placed_) ::unlink(path_.c_str());
}

Status StagedFile::put_in_place(const fs::path& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return install_error(target, errno);
  if (!S_ISREG(st.st_mode)) return err(kInstallFailedPrefix + target.string() + ": not a regular file");
  // The mask keeps the permission and setuid/setgid/sticky bits and drops the file-type bits.
  if (::fchmod(fd_, st.st_mode & 07777) != 0) return install_error(path_, errno);
  // Flushing before the rename keeps the program's name from ever pointing at a file whose bytes
  // are not yet on disk.
  if (::fsync(fd_) != 0) return install_error(path_, errno);
  int fd = fd_;
  // fd_ is cleared before close so the destructor never closes it a second time, even when close
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) return install_error(path_, errno);
  // placed_ is set only after a successful rename, so a failed rename still leaves the file to be
  // unlinked.
  if (::rename(path_.c_str(), target.c_str()) != 0) return install_error(target, errno);
  placed_ = true;
  // The rename itself made durable; the program is already in place if this fails.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<fs::path> resolve_install_target(const fs::path& install_path) {
  if (install_path.empty()) return err(kInstallFailedPrefix + std::string("the installed program's location is unknown"));
  char buf[PATH_MAX];
  // Following links makes the rename replace the real file, not a link to it.
  if (::realpath(install_path.c_str(), buf) == nullptr) return install_error(install_path, errno);
  fs::path real(buf);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return install_error(real, errno);
  if (!S_ISREG(st.st_mode)) return err(kInstallFailedPrefix + real.string() + ": not a regular file");
  return real;
}

std::string signed_comment_for(std::string_view version) { return "vezirivivur " + std::string(version); }

Status check_signed_version(const Release& release) {
  const std::string expected = signed_comment_for(release.version);
  // An exact string match: the comment must be the fixed prefix, a space and the offered version,
  // nothing more.
  if (release.signature.trusted_comment == expected) return {};
  return err(kSignatureRejectedPrefix + signed_version_mismatch_text(release.signature.trusted_comment, expected));
}

Status download_verified(const Release& release, const PublicKey& key, StagedFile& staged, std::uint64_t max_bytes,
                         const http::ClientOptions& options, const Environment& env, ChannelSender& progress) {
  PackageWriter writer(staged.fd(), max_bytes, progress);
  auto status = http::https_get(release.url, writer, options, env);
  // A transport failure and an unwanted status both become download errors, each with its own
  // text.
  if (!status) return err(kDownloadFailedPrefix + status.error());
  if (*status != 200) return err(kDownloadFailedPrefix + http_status_text(*status));
  // The last partial count goes out before "Finished" so that the chunkLength values add up to the
  // whole package.
  writer.flush_progress();
  progress.send(R"({"event":"Finished"})");
  // The signature is checked only once the whole file is written; on success the file stays staged
  // for the caller.
  if (auto v = verify_prehashed(key, release.signature, writer.digest()); !v) {
    return err(kSignatureRejectedPrefix + v.error());
  }
  return {};
}

}  // namespace vz::shell::updater
