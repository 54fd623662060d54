#pragma once
// Paths that a page names inside the application data folder, opened without ever leaving it.
//
// Every component below the folder is opened with openat(..., O_NOFOLLOW) from the descriptor of
// the one above, so no symbolic link is followed and ".." never reaches the system: whatever
// changes on disk between a check and a use, a descriptor can only lead further down. The data
// folder itself is opened by its name (it comes from the environment, not from a page, and may
// well sit behind a link such as a moved ~/.local/share).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vz/foundation/result.hpp"

namespace vz::shell::confined {

// An open file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// Refusals. PATH is the path as the page gave it.
std::string outside_text(std::string_view path);  // "path not allowed: PATH is outside the data folder"
std::string dotdot_text(std::string_view path);   // "path not allowed: PATH contains `..`"
std::string link_text(std::string_view path);     // "path not allowed: PATH goes through a symbolic link"
inline constexpr std::string_view kNulText = "path not allowed: it contains a NUL character";
inline constexpr std::string_view kEmptyText = "path not allowed: it is empty";

// The components below `root` that `path` names. A relative path is taken from the data folder;
// an absolute one must begin with the data folder as `root` spells it. "." and empty components
// drop out. ".." is refused anywhere, even where it would stay inside: what it reaches depends on
// the links on the way. No components means the data folder itself.
Result<std::vector<std::string>> components(const std::filesystem::path& root, std::string_view path);

enum class Missing { Fail, Create };

// The folder that holds a path's last component, open, and that component's name.
struct Location {
  Fd dir;
  std::string name;  // empty when the path is the data folder itself (then `dir` is the folder)
};

// Opens the data folder and walks down to the folder that holds the last component. With
// Missing::Create, missing folders are made on the way (the data folder too), mode 0777 under the
// process's umask. `shown` is the page's path, for the texts. When a system call failed,
// `*os_errno` (if given) receives its error number; a refusal leaves 0 there.
Result<Location> locate(const std::filesystem::path& root, const std::vector<std::string>& comps,
                        std::string_view shown, Missing missing, int* os_errno = nullptr);

// openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode); a link there answers link_text.
Result<Fd> open_at(int dir, const std::string& name, int flags, mode_t mode, std::string_view shown,
                   int* os_errno = nullptr);

// The text of a failed system call on `shown`: "PATH: No such file or directory (os error 2)".
std::string os_failure(std::string_view shown, int errnum);
// Every byte to `fd`; the failure reads as os_failure(shown, errno).
Status write_file_bytes(int fd, std::string_view bytes, std::string_view shown);

// Whether `name` in `dir` is a symbolic link (not followed).
bool is_link_at(int dir, const std::string& name);

}  // namespace vz::shell::confined
