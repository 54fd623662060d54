/*
 * Splits a page's path into components and walks them down from the data folder one descriptor at
 * a time. components strips the root's own components from an absolute path. locate opens the root
 * by name and then each folder below it through open_at, making missing ones under
 * Missing::Create. It returns the last folder's descriptor and the leaf name. Failures come back
 * as a Result with a refusal or os_failure text, and the error number goes through the optional
 * out-pointer. Fd owns each descriptor, so a failure partway closes those already opened.
 */
#include "vz/shell/confined_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vz/foundation/fd_io.hpp"
#include "vz/foundation/os_error.hpp"

namespace vz::shell::confined {

namespace fs = std::filesystem;

// The self-assignment guard matters: without it the descriptor would be closed and then kept as if
// still open.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string outside_text(std::string_view path) {
  return "path not allowed: " + std::string(path) + " is outside the data folder";
}
std::string dotdot_text(std::string_view path) {
  return "path not allowed: " + std::string(path) + " contains `..`";
}
std::string link_text(std::string_view path) {
  return "path not allowed: " + std::string(path) + " goes through a symbolic link";
}

Status write_file_bytes(int fd, std::string_view bytes, std::string_view shown) {
  // A nonzero return from write_all is taken as the error number and turned into the os_failure
  // text.
  if (int e = write_all(fd, bytes)) return err(os_failure(shown, e));
  return {};
}

std::string os_failure(std::string_view shown, int errnum) {
  return std::string(shown) + ": " + os_error_text(errnum);
}

namespace {

// Components of a slash-separated path with "." and empty ones dropped; false on "..".
bool split(std::string_view path, std::vector<std::string>& out) {
  // The loop runs to i == size so the piece after the last slash is read; "a//./b/" gives [a, b].
  // "a/../b" returns false even though it would stay inside.
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view c = path.substr(i, slash - i);
    if (c == "..") return false;
    if (!c.empty() && c != ".") out.emplace_back(c);
    i = slash + 1;
  }
  return true;
}

void set_errno(int* out, int value) {
  if (out) *out = value;
}

}  // namespace

Result<std::vector<std::string>> components(const fs::path& root, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return err(std::string(kNulText));
  if (path.empty()) return err(std::string(kEmptyText));
  std::vector<std::string> comps;
  if (!split(path, comps)) return err(dotdot_text(path));
  // A relative path is already relative to the data folder, so its components are returned as they
  // are.
  if (path.front() != '/') return comps;
  std::vector<std::string> root_comps;
  // A root spelt with ".." is the environment's business; compare it as written.
  std::string_view r = root.native();
  std::size_t i = 0;
  while (i <= r.size()) {
    std::size_t slash = r.find('/', i);
    if (slash == std::string_view::npos) slash = r.size();
    std::string_view c = r.substr(i, slash - i);
    if (!c.empty() && c != ".") root_comps.emplace_back(c);
    i = slash + 1;
  }
  // With root "/home/u/app", the path "/home/u/app/x/y" splits to [home, u, app, x, y] and keeps
  // [x, y]. "/home/u" is too short and is refused, and the root itself leaves [], the folder
  // itself. Empty and "." pieces drop out on both sides, so "/home//u/./app" also matches.
  if (comps.size() < root_comps.size()) return err(outside_text(path));
  for (std::size_t k = 0; k < root_comps.size(); ++k) {
    if (comps[k] != root_comps[k]) return err(outside_text(path));
  }
  comps.erase(comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(root_comps.size()));
  return comps;
}

bool is_link_at(int dir, const std::string& name) {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW examines the entry itself, not its target; a failed stat also gives false.
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Result<Fd> open_at(int dir, const std::string& name, int flags, mode_t mode, std::string_view shown, int* os_errno) {
  // Cleared first so that a link refusal leaves 0.
  set_errno(os_errno, 0);
  int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return Fd(fd);
  // errno is saved before is_link_at, whose fstatat can overwrite it.
  const int e = errno;
  // O_NOFOLLOW answers ELOOP on a link; with O_DIRECTORY some kernels say ENOTDIR instead.
  if ((e == ELOOP || e == ENOTDIR || e == EEXIST) && is_link_at(dir, name)) return err(link_text(shown));
  set_errno(os_errno, e);
  return err(os_failure(shown, e));
}

namespace {

// The root is opened with plain open, following links. On ENOENT under Missing::Create,
// create_directories makes the whole chain and the open is tried once more.
Result<Fd> open_root(const fs::path& root, std::string_view shown, Missing missing, int* os_errno) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return Fd(fd);
    const int e = errno;
    if (e == ENOENT && missing == Missing::Create && attempt == 0) {
      std::error_code ec;
      fs::create_directories(root, ec);
      if (!ec) continue;
      set_errno(os_errno, ec.value());
      return err(os_failure(shown, ec.value()));
    }
    set_errno(os_errno, e);
    return err(os_failure(shown, e));
  }
  set_errno(os_errno, ENOENT);
  return err(os_failure(shown, ENOENT));
}

// On ENOENT under Missing::Create, the folder is made with mkdirat and then reopened through
// open_at, so a link put there in between is still refused. EEXIST from mkdirat is accepted
// because the folder may appear between the two calls.
Result<Fd> open_dir_at(int dir, const std::string& name, std::string_view shown, Missing missing, int* os_errno) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int e = 0;
    auto fd = open_at(dir, name, O_RDONLY | O_DIRECTORY, 0, shown, &e);
    // e is 0 on success or a link refusal, and the error number otherwise; it is passed on as it
    // is.
    if (fd.ok() || e != ENOENT || missing != Missing::Create || attempt > 0) {
      set_errno(os_errno, e);
      return fd;
    }
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int me = errno;
      set_errno(os_errno, me);
      return err(os_failure(shown, me));
    }
  }
  set_errno(os_errno, ENOENT);
  return err(os_failure(shown, ENOENT));
}

}  // namespace

Result<Location> locate(const fs::path& root, const std::vector<std::string>& comps, std::string_view shown,
                        Missing missing, int* os_errno) {
  set_errno(os_errno, 0);
  VZ_TRY(Fd dir, open_root(root, shown, missing, os_errno));
  // No components means the data folder itself: dir is that folder and the name is empty.
  if (comps.empty()) return Location{std::move(dir), {}};
  // Every component but the last is a folder to walk through; the last is left for the caller to
  // open with its own flags. Moving next into dir closes the folder above, so at most two
  // descriptors are open at once.
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    VZ_TRY(Fd next, open_dir_at(dir.get(), comps[i], shown, missing, os_errno));
    dir = std::move(next);
  }
  return Location{std::move(dir), comps.back()};
}

}  // namespace vz::shell::confined
