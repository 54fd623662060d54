#pragma once
// The package's way onto the disk: streamed into a file beside the installed program (same
// folder, so the final step is one rename on one file system), hashed on the way, checked, and
// only then renamed over the program.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "manifest.hpp"
#include "minisign.hpp"
#include "vz/foundation/environment.hpp"
#include "vz/foundation/result.hpp"
#include "vz/http/client.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell::updater {

// A file of our own beside the installed program, removed again unless it was put in its place.
class StagedFile {
 public:
  static Result<std::unique_ptr<StagedFile>> create_beside(const std::filesystem::path& target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Gives the program's mode, makes the bytes durable and renames the file over `target`.
  Status put_in_place(const std::filesystem::path& target);

 private:
  StagedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
  bool placed_ = false;
};

// The file that the install path names, symbolic links followed; it must exist and be a regular
// file, since its mode is what the new program takes.
Result<std::filesystem::path> resolve_install_target(const std::filesystem::path& install_path);

// The trusted comment a package of `version` is signed with: "vezirivivur 0.2.0".
std::string signed_comment_for(std::string_view version);
// Whether the release's signature was made for the version the release offers, so that an older
// signed package cannot be passed off as a newer one. The comment itself is proven authentic
// only with the package, by `verify_prehashed`; a mismatch is refused before any download.
Status check_signed_version(const Release& release);

// At most this often a "Progress" message goes to the page (20 a second), plus the last one.
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// Downloads the release's package into `staged` with progress messages on `progress`
// ("Started", "Progress" for the pieces since the last message, at most one per
// kProgressInterval and one more at the end, "Finished" once every byte has arrived), then
// checks its signature against `key`. A package larger than `max_bytes` stops the download as
// soon as the excess arrives.
Status download_verified(const Release& release, const PublicKey& key, StagedFile& staged, std::uint64_t max_bytes,
                         const http::ClientOptions& options, const Environment& env, ChannelSender& progress);

}  // namespace vz::shell::updater
