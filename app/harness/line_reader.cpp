#include "line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vz/foundation/bulk_memory.hpp"

namespace vz::harness {

namespace {

// Room asked for before each read: a pipe delivers up to 64 KiB a read, a file more.
constexpr std::size_t kReadRoom = std::size_t{1} << 20;
// A line at least this long that starts the buffer is handed over as the buffer itself.
constexpr std::size_t kHandOverAtLeast = std::size_t{64} << 10;

// Makes buf at least `need` bytes long; the first `len` are kept. A new buffer is asked for
// huge pages before anything is copied into it, so that its first writes fault once per 2 MiB.
// Past `len` the buffer is only room to read into: it is cleared a read's room at a time, so
// that the unused part of a larger buffer is never touched.
void make_room(std::string& buf, std::size_t len, std::size_t need) {
  if (buf.size() >= need) return;
  if (buf.capacity() < need) {
    std::string bigger;
    bigger.reserve(std::max(need, 2 * buf.capacity()));
    advise_huge_pages(bigger.data(), bigger.capacity());
    bigger.append(buf.data(), len);
    buf.swap(bigger);
  }
  buf.resize(need);
}

}  // namespace

int read_lines(int fd, const std::function<void(std::string&&)>& on_line) {
  std::string buf;
  std::size_t len = 0;      // bytes read into buf and not yet handed over
  std::size_t start = 0;    // where the line being gathered begins
  std::size_t scanned = 0;  // everything before this has been searched for "\n"
  for (;;) {
    if (start > 0) {
      // Only the start of a line is ever moved: once at the front, it stays there until it ends.
      std::memmove(buf.data(), buf.data() + start, len - start);
      len -= start;
      scanned -= start;
      start = 0;
    }
    make_room(buf, len, len + kReadRoom);
    ssize_t got;
    do {
      got = ::read(fd, buf.data() + len, buf.size() - len);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      const int error = got < 0 ? errno : 0;
      if (len > 0) {
        buf.resize(len);
        on_line(std::move(buf));
      }
      return error;
    }
    len += static_cast<std::size_t>(got);
    while (scanned < len) {
      const void* nl = std::memchr(buf.data() + scanned, '\n', len - scanned);
      if (!nl) {
        scanned = len;
        break;
      }
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data());
      if (start == 0 && at >= kHandOverAtLeast) {
        std::string rest(buf.data() + at + 1, len - at - 1);
        buf.resize(at);
        on_line(std::move(buf));
        buf = std::move(rest);
        len = buf.size();
        scanned = 0;
        continue;
      }
      on_line(std::string(buf.data() + start, at - start));
      start = at + 1;
      scanned = start;
    }
  }
}

}  // namespace vz::harness
