/*
 * Runs the file-system commands of the "fs" service, each confined to the data folder. Each
 * command's arguments are decoded on the calling thread into a `Work` closure, and `FsService`
 * posts it to one `SerialWorker`, so operations run one at a time in the order they were sent.
 * Every path is split and resolved through the `confined` helpers against the data folder. The
 * operations then act on the resolved folder's descriptor with the `*at` system calls, using
 * `AT_SYMLINK_NOFOLLOW` wherever they stat an entry. Open files live in a map of handles keyed by
 * a growing counter, touched only on the worker and capped at `kFsMaxOpenHandles`. Answers are
 * JSON text, and failures are error texts that name the path as the page gave it.
 */
#include "vz/shell/fs_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serial_worker.hpp"
#include "vz/foundation/utf8.hpp"
#include "vz/shell/confined_path.hpp"

namespace vz::shell {

namespace {

namespace fs = std::filesystem;
using confined::Fd;
using confined::Missing;
using nlohmann::json;

// The same text answers an unknown rid and a handle of the wrong kind, such as `write` on a lines
// handle, so the page cannot tell the two apart.
std::string no_handle_text(std::uint64_t rid) { return "no open file with handle " + std::to_string(rid); }
std::string too_many_handles_text() {
  return "too many open files: at most " + std::to_string(kFsMaxOpenHandles) + " at a time";
}
std::string too_large_text(std::string_view shown) {
  return std::string(shown) + ": larger than " + std::to_string(kFsMaxReadBytes) + " bytes";
}
std::string not_regular_text(std::string_view shown) { return std::string(shown) + ": not a regular file"; }
std::string not_utf8_text(std::string_view shown) { return std::string(shown) + ": not valid UTF-8 text"; }
inline constexpr std::string_view kRemoveRootText = "path not allowed: the data folder itself cannot be removed";
inline constexpr std::string_view kOpenNeedsWriteText =
    "invalid args `options` for command `open`: create, createNew and truncate need write or append";

// ---- arguments -------------------------------------------------------------------------------

Result<json> options_arg(const app::Args& args, std::string_view cmd) {
  auto v = args.value("options");
  if (!v.ok()) return err(app::arg_error(cmd, "options", v.error()));
  // An absent key and an explicit null both mean "no options". They are answered as an empty
  // object, so every later `flag` lookup falls back to its default.
  if (!v.value() || v.value()->is_null()) return json::object();
  if (!v.value()->is_object()) return err(app::arg_error(cmd, "options", app::invalid_type(*v.value(), "a map")));
  return std::move(*v.value());
}

// Reads one boolean option: a missing or null key yields `fallback`. Any other type is an error
// naming the key, e.g. `"recursive": "yes"` gives "... expected a boolean at `recursive`".
Result<bool> flag(const json& options, const char* name, bool fallback, std::string_view cmd) {
  auto it = options.find(name);
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) {
    return err(app::arg_error(cmd, "options", app::invalid_type(*it, "a boolean") + " at `" + name + "`"));
  }
  return it->get<bool>();
}

Result<std::uint64_t> rid_arg(const app::Args& args, std::string_view cmd) {
  // `take_optional_u64` accepts an absent key, so absence is turned into the missing-key error
  // here. It already refuses negatives, e.g. -1 is "expected u64".
  VZ_TRY(auto rid, app::take_optional_u64(args, cmd, "rid"));
  if (!rid) return err(app::missing_key_error(cmd, "rid"));
  return *rid;
}

// `data`: an array of byte values, or a text written as its UTF-8 bytes.
Result<std::string> data_arg(const app::Args& args, std::string_view cmd) {
  auto v = args.value("data");
  if (!v.ok()) return err(app::arg_error(cmd, "data", v.error()));
  if (!v.value()) return err(app::missing_key_error(cmd, "data"));
  const json& j = *v.value();
  // A text is taken as its bytes unchanged; nothing checks here that it is UTF-8.
  if (j.is_string()) return j.get<std::string>();
  const std::string expected = "an array of bytes (0 to 255) or a text";
  if (!j.is_array()) return err(app::arg_error(cmd, "data", app::invalid_type(j, expected)));
  std::string bytes;
  bytes.reserve(j.size());
  for (const json& b : j) {
    // Each element must be an unsigned JSON integer of at most 255. Negatives, fractions, 256 and
    // nested values are refused, and the first such element is named, e.g. `[1,256]` reports
    // integer `256`.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
      return err(app::arg_error(cmd, "data", app::invalid_type(b, expected)));
    }
    // e.g. `[0,255,10]` becomes the three bytes 0x00, 0xFF, 0x0A.
    bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
  }
  return bytes;
}

// ---- file helpers ----------------------------------------------------------------------------

bool missing_errno(int e) { return e == ENOENT || e == ENOTDIR; }



// Opens a regular file in the data folder. O_NONBLOCK keeps a FIFO from blocking the open; it is
// refused right after, and cleared for the regular file.
Result<Fd> open_regular(const fs::path& root, std::string_view shown, int flags) {
  VZ_TRY(auto comps, confined::components(root, shown));
  VZ_TRY(auto loc, confined::locate(root, comps, shown, Missing::Fail));
  // An empty final name is treated here as the data folder itself, which is refused as a directory
  // before anything is opened.
  if (loc.name.empty()) return err(confined::os_failure(shown, EISDIR));
  // The 0666 mode only matters when `flags` carry `O_CREAT`. With `O_NONBLOCK`, a FIFO opened for
  // writing with no reader fails with ENXIO instead of waiting.
  VZ_TRY(Fd fd, confined::open_at(loc.dir.get(), loc.name, flags | O_NONBLOCK, 0666, shown));
  struct stat st;
  // The type is checked on the opened descriptor, not the name, so it is the type of the object
  // actually opened.
  if (::fstat(fd.get(), &st) != 0) return err(confined::os_failure(shown, errno));
  if (!S_ISREG(st.st_mode)) return err(not_regular_text(shown));
  int fl = ::fcntl(fd.get(), F_GETFL);
  // Clearing the flag makes later reads and writes through a handle block normally. If `F_GETFL`
  // fails, the flag is left as it is.
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Reads a whole regular file of at most `kFsMaxReadBytes` bytes, e.g. a file of 67108865 bytes is
// refused.
Result<std::string> read_whole(const fs::path& root, std::string_view shown) {
  VZ_TRY(Fd fd, open_regular(root, shown, O_RDONLY));
  struct stat st;
  // The size check refuses an oversize file before any byte is read. If `fstat` fails, the running
  // check in the loop still bounds the read.
  if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kFsMaxReadBytes) {
    return err(too_large_text(shown));
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return err(confined::os_failure(shown, errno));
    }
    if (n == 0) break;
    // This also catches a file that grew after the `fstat` above.
    if (bytes.size() + static_cast<std::size_t>(n) > kFsMaxReadBytes) return err(too_large_text(shown));
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Removes a folder and everything in it. Links inside are removed themselves, never followed.
// The walk keeps its own stack: a page can make folders deeper than a thread's stack is tall.
Result<void> remove_tree(int parent, const std::string& name, std::string_view shown) {
  // One open folder of the walk: its `DIR`, its own name for removing it later, and its entries
  // listed once on entry.
  struct Level {
    DIR* dir = nullptr;
    std::string name;  // in the folder above
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  // Closes every folder still open on the stack. Each failure path calls it, so no `DIR` outlives
  // the call.
  auto close_all = [&] {
    for (auto& l : stack) ::closedir(l.dir);
    stack.clear();
  };
  auto enter = [&](int at, const std::string& n) -> Result<void> {
    // Each child folder is opened relative to its parent's descriptor, never by a full path.
    VZ_TRY(Fd fd, confined::open_at(at, n, O_RDONLY | O_DIRECTORY, 0, shown));
    DIR* d = ::fdopendir(fd.get());
    if (!d) return err(confined::os_failure(shown, errno));
    // `DIR` now owns the descriptor and `closedir` closes it. Releasing it only after `fdopendir`
    // succeeds keeps the failure path closing it through `Fd`.
    fd.release();
    Level level{d, n, {}, 0};
    // The entries are listed in full before any are removed, so the removals do not disturb
    // `readdir`.
    while (dirent* e = ::readdir(d)) {
      std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      struct stat st;
      // The stat does not follow links, so a link to a folder counts as a non-folder and is
      // unlinked itself. If the stat fails, the entry is treated as a file and `unlinkat` reports
      // the error.
      bool is_dir = ::fstatat(::dirfd(d), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      level.entries.emplace_back(std::move(entry), is_dir);
    }
    stack.push_back(std::move(level));
    return {};
  };
  // Trace for t/{deeper/{f, out->link}, secret-link}: enter t; enter deeper; unlink f and out;
  // remove deeper from t; unlink secret-link; remove t from `parent`.
  if (auto r = enter(parent, name); !r.ok()) return r;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next < top.entries.size()) {
      const auto [n, is_dir] = top.entries[top.next++];  // a copy: entering a folder grows the stack
      Result<void> step;
      if (is_dir) {
        step = enter(::dirfd(top.dir), n);
      } else if (::unlinkat(::dirfd(top.dir), n.c_str(), 0) != 0) {
        step = err(confined::os_failure(shown, errno));
      }
      if (!step.ok()) {
        close_all();
        return step;
      }
      continue;
    }
    // Every entry is gone, so the folder is closed, popped and removed from its parent. The parent
    // is the next level down, or `parent` for the starting folder. The name is moved out first
    // because `pop_back` destroys the level.
    std::string done = std::move(top.name);
    ::closedir(top.dir);
    stack.pop_back();
    const int above = stack.empty() ? parent : ::dirfd(stack.back().dir);
    if (::unlinkat(above, done.c_str(), AT_REMOVEDIR) != 0) {
      // `errno` is saved before `close_all`, whose `closedir` calls could change it.
      const int e = errno;
      close_all();
      return err(confined::os_failure(shown, e));
    }
  }
  return {};
}

std::string bytes_json(std::string_view bytes) {
  std::string out;
  // Each byte takes at most three digits and a comma, plus the two brackets.
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  char num[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    // The cast to `unsigned char` prints bytes of 0x80 and above as 128 to 255 rather than
    // negative numbers. Four chars hold "255". e.g. "h\xC3\xA9" gives [104,195,169].
    auto r = std::to_chars(num, num + sizeof num, static_cast<unsigned char>(bytes[i]));
    out.append(num, r.ptr);
  }
  out.push_back(']');
  return out;
}

// ---- the service -----------------------------------------------------------------------------

struct Handle {
  // The open file that the handle's commands read or write.
  Fd fd;
  bool lines = false;  // from read_text_file_lines
  std::string shown;
  std::string pending;  // read past the last line answered
  // Set once `read` returns 0. `next_line` then gives out what is left in `pending` before
  // answering null.
  bool eof = false;
};

// The service itself: a table of decoders, the data folder or its error, the open handles, and the
// worker that runs all file work.
class FsService final : public Service {
 public:
  explicit FsService(Result<fs::path> root) : root_(std::move(root)) {
    // Each command's arguments are decoded here, on the main thread while the call's arguments
    // are valid, into the work that the worker then does.
    work("exists", [](std::string_view cmd, const app::Args& args) -> Result<Work> {
      // The path is captured by value, because the work runs on the worker after the call has
      // returned.
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      return Work([path](const fs::path& root) { return exists(root, path); });
    });
    work("mkdir", [](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      VZ_TRY(auto options, options_arg(args, cmd));
      VZ_TRY(bool recursive, flag(options, "recursive", false, cmd));
      return Work([path, recursive](const fs::path& root) { return make_dir(root, path, recursive); });
    });
    work("read_dir", [](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      return Work([path](const fs::path& root) { return read_dir(root, path); });
    });
    work("read_file", read_whole_file(false));
    work("read_text_file", read_whole_file(true));
    // Captures `this` because `open_lines` adds to `handles_`. The stateless commands use static
    // members and capture nothing.
    work("read_text_file_lines", [this](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      return Work([this, path](const fs::path& root) { return open_lines(root, path); });
    });
    work("read_text_file_lines_next", [this](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto rid, rid_arg(args, cmd));
      // The root goes unused: the handle's descriptor already names the file.
      return Work([this, rid](const fs::path&) { return next_line(rid); });
    });
    work("remove", [](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      VZ_TRY(auto options, options_arg(args, cmd));
      VZ_TRY(bool recursive, flag(options, "recursive", false, cmd));
      return Work([path, recursive](const fs::path& root) { return remove(root, path, recursive); });
    });
    work("write_file", [](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      VZ_TRY(auto data, data_arg(args, cmd));
      VZ_TRY(auto options, options_arg(args, cmd));
      VZ_TRY(bool append, flag(options, "append", false, cmd));
      VZ_TRY(bool create, flag(options, "create", true, cmd));
      VZ_TRY(bool create_new, flag(options, "createNew", false, cmd));
      // Flags are fixed here so the work only opens. Defaults give O_WRONLY|O_TRUNC|O_CREAT.
      // `{"append":true}` gives O_WRONLY|O_APPEND|O_CREAT, and `{"create":false}` drops O_CREAT so
      // a missing file fails with ENOENT.
      int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC);
      if (create || create_new) flags |= O_CREAT;
      // O_EXCL with O_CREAT makes an existing file fail with EEXIST, even when `create` is false.
      if (create_new) flags |= O_EXCL;
      return Work([path, data = std::move(data), flags](const fs::path& root) -> Result<JsonText> {
        VZ_TRY(Fd fd, open_regular(root, path, flags));
        VZ_TRY_STATUS(confined::write_file_bytes(fd.get(), data, path));
        return app::kJsonNull;
      });
    });
    work("open", [this](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      VZ_TRY(auto options, options_arg(args, cmd));
      VZ_TRY(bool write, flag(options, "write", false, cmd));
      VZ_TRY(bool append, flag(options, "append", false, cmd));
      // `read` defaults to true only when neither write nor append is given, so `{}` opens
      // read-only.
      VZ_TRY(bool read, flag(options, "read", !write && !append, cmd));
      VZ_TRY(bool truncate, flag(options, "truncate", false, cmd));
      VZ_TRY(bool create, flag(options, "create", false, cmd));
      VZ_TRY(bool create_new, flag(options, "createNew", false, cmd));
      const bool writes = write || append;
      // Refused before any file is touched, e.g. `{"create":true}` alone answers this text and
      // creates nothing.
      if ((truncate || create || create_new) && !writes) return err(std::string(kOpenNeedsWriteText));
      // e.g. `{"write":true,"read":true}` gives O_RDWR, while `{"append":true}` gives
      // O_WRONLY|O_APPEND.
      int flags = read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
      if (append) flags |= O_APPEND;
      if (truncate) flags |= O_TRUNC;
      if (create || create_new) flags |= O_CREAT;
      if (create_new) flags |= O_EXCL;
      return Work([this, path, flags](const fs::path& root) { return open_file(root, path, flags); });
    });
    work("write", [this](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto rid, rid_arg(args, cmd));
      VZ_TRY(auto data, data_arg(args, cmd));
      return Work([this, rid, data = std::move(data)](const fs::path&) { return write_handle(rid, data); });
    });
  }

  std::string_view name() const override { return "fs"; }

  const ServiceCommands& commands() const override { return commands_; }

 private:
  using Work = std::function<Result<JsonText>(const fs::path& root)>;
  using Decode = std::function<Result<Work>(std::string_view cmd, const app::Args& args)>;

  // One decoder for both whole-file reads. Bytes come back as a JSON array of numbers, and text
  // comes back as a JSON string after a UTF-8 check of the whole file.
  static Decode read_whole_file(bool text) {
    return [text](std::string_view cmd, const app::Args& args) -> Result<Work> {
      VZ_TRY(auto path, app::take_string(args, cmd, "path"));
      return Work([path, text](const fs::path& root) -> Result<JsonText> {
        VZ_TRY(auto bytes, read_whole(root, path));
        if (!text) return bytes_json(bytes);
        if (!valid_utf8(bytes)) return err(not_utf8_text(path));
        // `dump` escapes the text, so quotes and control bytes in the file stay inside the string.
        return json(std::move(bytes)).dump();
      });
    };
  }

  // The data folder's error comes first, then the arguments'; the work runs on the worker.
  void work(std::string name, Decode decode) {
    // Registers the command under `name`. The decoder runs first, on the calling thread, while
    // `call.args` is still valid.
    commands_.add(std::move(name), [this, decode = std::move(decode)](const ServiceCall& call, Reply reply) {
      auto task = decode(call.command, call.args);
      if (!root_.ok()) return reply(err(root_.error()));
      if (!task) return reply(std::move(task).take_error());
      // One worker runs the tasks in post order, so a write sent before a read is finished before
      // the read starts. `reply` is moved into the task and called on the worker thread.
      worker_.post([this, work = std::move(task).value(), reply = std::move(reply)]() mutable {
        // `root_` is const and already known to hold a path here, so the worker reads it without
        // locking.
        reply(work(root_.value()));
      });
    });
  }


  static Result<JsonText> exists(const fs::path& root, const std::string& path) {
    VZ_TRY(auto comps, confined::components(root, path));
    int e = 0;
    // `e` receives the failing errno. A missing entry or a non-folder part of the path answers
    // false rather than an error, e.g. "none/deeper/x" or "notes/a.txt/x".
    auto loc = confined::locate(root, comps, path, Missing::Fail, &e);
    if (!loc.ok()) {
      if (missing_errno(e)) return JsonText("false");
      return err(loc.error());
    }
    // An empty name is the data folder itself, e.g. ".", which exists once `locate` has succeeded.
    if (loc->name.empty()) return JsonText("true");
    struct stat st;
    if (::fstatat(loc->dir.get(), loc->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (missing_errno(errno)) return JsonText("false");
      return err(confined::os_failure(path, errno));
    }
    // A link as the last part is refused, not reported, matching how every other command treats
    // it.
    if (S_ISLNK(st.st_mode)) return err(confined::link_text(path));
    return JsonText("true");
  }

  static Result<JsonText> make_dir(const fs::path& root, const std::string& path, bool recursive) {
    VZ_TRY(auto comps, confined::components(root, path));
    if (comps.empty()) {
      // The data folder itself: made like any other folder, with its parents when recursive.
      if (recursive) {
        // Here `locate` is called only for its side effect of making the missing folders up to and
        // including the data folder. Its result is unused.
        VZ_TRY(auto loc, confined::locate(root, comps, path, Missing::Create));
        return app::kJsonNull;
      }
      // Without recursive, a plain `mkdir` of the data folder fails with EEXIST when it is already
      // there.
      if (::mkdir(root.c_str(), 0777) != 0) return err(confined::os_failure(path, errno));
      return app::kJsonNull;
    }
    // With recursive, `Missing::Create` makes the missing parents on the way down. Without it, a
    // missing parent gives ENOENT, e.g. "a/b/c" on an empty folder.
    VZ_TRY(auto loc, confined::locate(root, comps, path, recursive ? Missing::Create : Missing::Fail));
    if (::mkdirat(loc.dir.get(), loc.name.c_str(), 0777) == 0) return app::kJsonNull;
    const int e = errno;
    struct stat st;
    // EEXIST is accepted only for a real folder under recursive. A link is refused as a link, and
    // anything else keeps the original EEXIST, e.g. a file at "a/f".
    if (e == EEXIST && ::fstatat(loc.dir.get(), loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return err(confined::link_text(path));
      if (recursive && S_ISDIR(st.st_mode)) return app::kJsonNull;
    }
    return err(confined::os_failure(path, e));
  }

  static Result<JsonText> read_dir(const fs::path& root, const std::string& path) {
    VZ_TRY(auto comps, confined::components(root, path));
    VZ_TRY(auto loc, confined::locate(root, comps, path, Missing::Fail));
    Fd fd;
    // The data folder itself: its already open descriptor is listed directly.
    if (loc.name.empty()) {
      fd = std::move(loc.dir);
    } else {
      VZ_TRY(Fd opened, confined::open_at(loc.dir.get(), loc.name, O_RDONLY | O_DIRECTORY, 0, path));
      fd = std::move(opened);
    }
    DIR* d = ::fdopendir(fd.get());
    if (!d) return err(confined::os_failure(path, errno));
    // Released only once `DIR` owns the descriptor, as in `remove_tree`.
    fd.release();
    struct Entry {
      std::string name;
      bool dir, file, link;
    };
    std::vector<Entry> entries;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      mode_t type = 0;
      // `type` stays 0 when the stat fails, so such an entry answers false for all three kinds.
      if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) type = st.st_mode & S_IFMT;
      // Names are made into valid UTF-8 so that `dump` cannot fail on them.
      entries.push_back({lossy_utf8(n), type == S_IFDIR, type == S_IFREG, type == S_IFLNK});
    }
    ::closedir(d);
    // Sorting by the converted name gives one order whatever order `readdir` returns.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    json out = json::array();
    for (const Entry& e : entries) {
      out.push_back({{"name", e.name}, {"isDirectory", e.dir}, {"isFile", e.file}, {"isSymlink", e.link}});
    }
    return out.dump();
  }

  static Result<JsonText> remove(const fs::path& root, const std::string& path, bool recursive) {
    VZ_TRY(auto comps, confined::components(root, path));
    // No components means the data folder itself, e.g. ".", "./" or its absolute path. It is
    // refused before any lookup.
    if (comps.empty()) return err(std::string(kRemoveRootText));
    VZ_TRY(auto loc, confined::locate(root, comps, path, Missing::Fail));
    struct stat st;
    if (::fstatat(loc.dir.get(), loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return err(confined::os_failure(path, errno));
    }
    // A link is refused and left in place, not removed, whatever its target.
    if (S_ISLNK(st.st_mode)) return err(confined::link_text(path));
    if (S_ISDIR(st.st_mode)) {
      if (recursive) {
        VZ_TRY_STATUS(remove_tree(loc.dir.get(), loc.name, path));
        return app::kJsonNull;
      }
      // Without recursive, only an empty folder can go. A non-empty one fails with ENOTEMPTY.
      if (::unlinkat(loc.dir.get(), loc.name.c_str(), AT_REMOVEDIR) != 0) {
        return err(confined::os_failure(path, errno));
      }
      return app::kJsonNull;
    }
    if (::unlinkat(loc.dir.get(), loc.name.c_str(), 0) != 0) return err(confined::os_failure(path, errno));
    return app::kJsonNull;
  }

  Result<JsonText> add_handle(Handle h) {
    // Rids count up from 1 and are never reused, even after a handle is released.
    if (handles_.size() >= kFsMaxOpenHandles) return err(too_many_handles_text());
    const std::uint64_t rid = next_rid_++;
    handles_.emplace(rid, std::move(h));
    return std::to_string(rid);
  }

  Result<JsonText> open_file(const fs::path& root, const std::string& path, int flags) {
    // Checked before opening too, so a call refused at the limit never opens or creates the file.
    if (handles_.size() >= kFsMaxOpenHandles) return err(too_many_handles_text());
    VZ_TRY(Fd fd, open_regular(root, path, flags));
    return add_handle(Handle{std::move(fd), false, path, {}, false});
  }

  Result<JsonText> open_lines(const fs::path& root, const std::string& path) {
    if (handles_.size() >= kFsMaxOpenHandles) return err(too_many_handles_text());
    VZ_TRY(Fd fd, open_regular(root, path, O_RDONLY));
    return add_handle(Handle{std::move(fd), true, path, {}, false});
  }

  Result<JsonText> write_handle(std::uint64_t rid, const std::string& data) {
    auto it = handles_.find(rid);
    // A lines handle is refused as if it were unknown. A read-only handle reaches the write itself
    // and fails there with EBADF.
    if (it == handles_.end() || it->second.lines) return err(no_handle_text(rid));
    VZ_TRY_STATUS(confined::write_file_bytes(it->second.fd.get(), data, it->second.shown));
    // Answers the number of bytes given, e.g. "6" for "first ".
    return std::to_string(data.size());
  }

  // The next line without its line ending ("\n" or "\r\n"), or null at the end, which also
  // releases the handle. A failure releases it too.
  Result<JsonText> next_line(std::uint64_t rid) {
    auto it = handles_.find(rid);
    if (it == handles_.end() || !it->second.lines) return err(no_handle_text(rid));
    Handle& h = it->second;
    // Erases the handle before answering the error, so a failed handle cannot be read again. `h`
    // is invalid after this.
    auto fail = [&](std::string text) -> Result<JsonText> {
      handles_.erase(it);
      return err(std::move(text));
    };
    // `scanned` marks how far `pending` has been searched, so bytes already searched are not
    // searched again after each read.
    std::size_t scanned = 0;
    for (;;) {
      std::size_t nl = h.pending.find('\n', scanned);
      // A line ends at '\n', or at end of file for a last piece with no newline. Trace for
      // "a\r\nb\n\nlast": "a", "b", "", then the read that returns 0 sets `eof` and "last" is
      // answered, then null.
      if (nl != std::string::npos || (h.eof && !h.pending.empty())) {
        std::string line = h.pending.substr(0, nl == std::string::npos ? h.pending.size() : nl);
        h.pending.erase(0, nl == std::string::npos ? h.pending.size() : nl + 1);
        // Only one trailing '\r' is dropped, so "a\r\n" answers "a" and a lone '\r' inside a line
        // stays.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Each line is checked alone, so valid lines before a bad one are still answered.
        if (!valid_utf8(line)) return fail(not_utf8_text(h.shown));
        return json(std::move(line)).dump();
      }
      if (h.eof) {
        handles_.erase(it);
        return app::kJsonNull;
      }
      scanned = h.pending.size();
      // The cap is checked before each read, so `pending` can exceed it by at most one buffer
      // before the next call refuses.
      if (scanned > kFsMaxReadBytes) return fail(too_large_text(h.shown));
      char buf[65536];
      ssize_t n = ::read(h.fd.get(), buf, sizeof buf);
      if (n < 0) {
        // On EINTR, `scanned` already covers `pending`, so the retry just reads again.
        if (errno == EINTR) continue;
        return fail(confined::os_failure(h.shown, errno));
      }
      if (n == 0) {
        h.eof = true;
      } else {
        h.pending.append(buf, static_cast<std::size_t>(n));
      }
    }
  }

  ServiceCommands commands_;
  // Read from both threads and never changed, so it needs no lock.
  const Result<fs::path> root_;
  // Touched by the worker only.
  std::map<std::uint64_t, Handle> handles_;
  // Touched only on the worker, like `handles_`.
  std::uint64_t next_rid_ = 1;
  SerialWorker worker_;  // last: joined before the members above go
};

}  // namespace

// `data_dir` may be an error; the service is built either way, and every command then answers that
// error's text.
std::shared_ptr<Service> make_fs_service(Result<fs::path> data_dir) {
  return std::make_shared<FsService>(std::move(data_dir));
}

}  // namespace vz::shell
