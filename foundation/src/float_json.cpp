#include "vz/foundation/float_json.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "vz/foundation/bulk_memory.hpp"

namespace vz {
namespace {

// Longest shortest-form float ("-1.17549435e-38") is 15 characters; "null" is 4.
constexpr std::size_t kMaxChars = 16;

inline char* write_one(char* p, float v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  return std::to_chars(p, p + kMaxChars, v).ptr;
}

// Values are written a chunk at a time into a buffer on the writer's stack, small enough to stay
// in the core's cache, and appended from there.
constexpr std::size_t kChunk = 8192;
constexpr std::size_t kChunkRoom = kChunk * (kMaxChars + 1);
// Below this many values, starting threads costs more than it saves.
constexpr std::size_t kParallelThreshold = std::size_t{1} << 18;

// Writes values[0, count) each followed by ','; returns the length.
std::size_t encode_range(const float* values, std::size_t count, char* out) {
  char* p = out;
  for (std::size_t i = 0; i < count; ++i) {
    p = write_one(p, values[i]);
    *p++ = ',';
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t append_f32(std::string& out, float value) {
  char buf[kMaxChars];
  char* end = write_one(buf, value);
  out.append(buf, end);
  return static_cast<std::size_t>(end - buf);
}

std::string encode_f32(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

void encode_samples_into(std::string& out, std::span<const float> samples, unsigned max_threads) {
  out.clear();
  const std::size_t n = samples.size();
  if (n == 0) {
    out.assign("[]");
    return;
  }
  // "[" and every value with its comma; the last comma becomes "]".
  const std::size_t worst = 1 + n * (kMaxChars + 1);
  if (out.capacity() < worst) {
    // Fresh memory, written once: ask for huge pages before anything touches it.
    std::string fresh;
    fresh.reserve(worst);
    advise_huge_pages(fresh.data(), worst);
    out.swap(fresh);
  }
  out.push_back('[');

  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  auto encode_chunk = [&samples, n](std::size_t c, char* room) {
    const std::size_t begin = c * kChunk;
    return encode_range(samples.data() + begin, std::min(kChunk, n - begin), room);
  };
  unsigned threads = max_threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : max_threads;
  if (n < kParallelThreshold) threads = 1;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, chunks));

  if (threads <= 1) {
    char room[kChunkRoom];
    for (std::size_t c = 0; c < chunks; ++c) out.append(room, encode_chunk(c, room));
  } else {
    // Each thread takes the next chunk, writes it, and appends it when every earlier chunk has
    // been appended. A chunk taken is always appended by the thread that took it, so however
    // many threads start, the turn reaches every chunk.
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint32_t> turn{0};
    auto work = [&] {
      char room[kChunkRoom];
      for (std::size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
        const std::size_t len = encode_chunk(c, room);
        const auto mine = static_cast<std::uint32_t>(c);
        for (std::uint32_t now = turn.load(std::memory_order_acquire); now != mine;
             now = turn.load(std::memory_order_acquire)) {
          turn.wait(now, std::memory_order_acquire);
        }
        out.append(room, len);
        turn.store(mine + 1, std::memory_order_release);
        turn.notify_all();
      }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the threads that did start share the chunks
      }
    }
    work();
    for (auto& w : workers) w.join();
  }
  out.back() = ']';
}

std::string encode_samples(std::span<const float> samples) {
  std::string out;
  encode_samples_into(out, samples, 0);
  return out;
}

}  // namespace vz
