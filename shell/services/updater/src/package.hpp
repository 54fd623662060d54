#pragma once
// The package's way onto the disk: streamed into a file beside the installed program (same
// folder, so the final step is one rename on one file system), hashed on the way, checked, and
// only then renamed over the program.
#include <filesystem>
#include <memory>
#include <optional>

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

// Downloads the release's package into `staged` with progress messages on `progress`
// ("Started", "Progress" for every piece, "Finished" once every byte has arrived), then checks
// its signature against `key`.
Status download_verified(const Release& release, const PublicKey& key, StagedFile& staged,
                         const http::ClientOptions& options, const Environment& env, ChannelSender& progress);

}  // namespace vz::shell::updater
