/*
 * Reads and writes one store's file under a root folder. A read classifies the file as Missing,
 * Corrupt or Object, rejects non-regular files and files over 64 MiB, and bounds the nesting depth
 * before parsing. A write renders the object's text first, writes it to a temporary file beside
 * the store, flushes it, and renames it over the store. nests_within and the text helpers are
 * shared with the service, which checks incoming values with them.
 */
#include "store_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vz/shell/confined_path.hpp"

namespace vz::shell {

namespace {

using confined::Fd;
using confined::Missing;

// Store files are small; a bigger one is not ours to load into memory.
constexpr std::size_t kMaxStoreBytes = 64u << 20;

std::string not_regular_text(std::string_view shown) { return std::string(shown) + ": not a regular file"; }



}  // namespace

std::string corrupt_reload_text(std::string_view shown) {
  return std::string(shown) + ": not a JSON object; the store keeps what it holds";
}

// A scanner, not a parser: it tracks only brackets outside strings. For example, "[[1]]" with
// max_depth 1 fails at the second "[", whose depth would be 2.
bool nests_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string too_deep_text() { return "nested deeper than " + std::to_string(kStoreMaxDepth) + " levels"; }

// For "settings.json" the temporary file is ".settings.json.tmp".
std::string store_temp_name(const std::string& name) { return "." + name + ".tmp"; }

std::string store_text(const nlohmann::ordered_json& object) {
  // Invalid UTF-8 in a string is replaced instead of making dump throw.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<StoreFile> read_store_file(const std::filesystem::path& root, const std::vector<std::string>& comps,
                                  std::string_view shown) {
  int e = 0;
  auto loc = confined::locate(root, comps, shown, Missing::Fail, &e);
  if (!loc.ok()) {
    // A missing file, or a path component that is not a folder, reads as Missing and not as an
    // error.
    if (e == ENOENT || e == ENOTDIR) return StoreFile{};
    return std::move(loc).take_error();
  }
  // O_NONBLOCK keeps a FIFO at this name from blocking the open until fstat rejects it as not
  // regular.
  auto fd = confined::open_at(loc->dir.get(), loc->name, O_RDONLY | O_NONBLOCK, 0, shown, &e);
  if (!fd.ok()) {
    if (e == ENOENT) return StoreFile{};
    return std::move(fd).take_error();
  }
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return err(confined::os_failure(shown, errno));
  if (!S_ISREG(st.st_mode)) return err(not_regular_text(shown));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxStoreBytes) {
    return err(std::string(shown) + ": larger than " + std::to_string(kMaxStoreBytes) + " bytes");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return err(confined::os_failure(shown, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked during the read as well, because the file can grow after the fstat.
    if (text.size() > kMaxStoreBytes) {
      return err(std::string(shown) + ": larger than " + std::to_string(kMaxStoreBytes) + " bytes");
    }
  }
  // Too deep to write back or hand out: unreadable for this store, like a broken file.
  if (!nests_within(text, kStoreMaxDepth + 1)) return StoreFile{StoreFile::Corrupt, {}};
  // Parsed without exceptions: malformed text comes back discarded and is treated as Corrupt.
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return StoreFile{StoreFile::Corrupt, {}};
  return StoreFile{StoreFile::Object, std::move(parsed)};
}

Status write_store_file(const std::filesystem::path& root, const std::vector<std::string>& comps,
                        std::string_view shown, const nlohmann::ordered_json& object) {
  const std::string text = store_text(object);
  VZ_TRY(auto loc, confined::locate(root, comps, shown, Missing::Create));
  const int dir = loc.dir.get();
  // The new file takes the old one's permissions; a first save gets the usual ones.
  std::optional<mode_t> mode;
  struct stat st;
  // Not following links means a link at the store's name is refused rather than written through.
  if (::fstatat(dir, loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return err(confined::link_text(shown));
    if (!S_ISREG(st.st_mode)) return err(not_regular_text(shown));
    mode = st.st_mode & 07777;
  }
  const std::string temp = store_temp_name(loc.name);
  // O_TRUNC clears a temporary file left by an earlier failed save. 0666 is reduced by the umask
  // on a first save.
  VZ_TRY(Fd fd, confined::open_at(dir, temp, O_WRONLY | O_CREAT | O_TRUNC, 0666, shown));
  // Each failure after the temporary file exists removes it, so no partial save is left behind.
  auto fail = [&](int errnum) -> Status {
    ::unlinkat(dir, temp.c_str(), 0);
    return err(confined::os_failure(shown, errnum));
  };
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(errno);
  if (auto w = confined::write_file_bytes(fd.get(), text, shown); !w.ok()) {
    ::unlinkat(dir, temp.c_str(), 0);
    return w;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Releasing the descriptor before closing keeps Fd from closing it a second time, and lets a
  // close error be reported.
  if (::close(fd.release()) != 0) return fail(errno);
  // The rename is the commit: until it happens, the store is still the previous save.
  if (::renameat(dir, temp.c_str(), dir, loc.name.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder.
  ::fsync(dir);
  return {};
}

}  // namespace vz::shell
