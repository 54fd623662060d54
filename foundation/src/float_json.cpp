#include "vz/foundation/float_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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

// Writes values[begin, end) each followed by ',' into a buffer sized for the worst case.
std::size_t encode_range(const float* values, std::size_t count, char* out) {
  char* p = out;
  for (std::size_t i = 0; i < count; ++i) {
    p = write_one(p, values[i]);
    *p++ = ',';
  }
  return static_cast<std::size_t>(p - out);
}

constexpr std::size_t kParallelThreshold = 1 << 18;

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

std::string encode_samples(std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n == 0) return "[]";

  unsigned workers = 1;
  if (n >= kParallelThreshold) {
    workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  }

  // Each worker writes its slice into a private worst-case buffer (left uninitialised: zero
  // filling it would cost as much as the encoding); the pieces are then appended once.
  const std::size_t per = (n + workers - 1) / workers;
  std::vector<std::unique_ptr<char[]>> parts(workers);
  std::vector<std::size_t> lengths(workers, 0);
  auto work = [&](unsigned w) {
    const std::size_t begin = std::min(n, w * per);
    const std::size_t end = std::min(n, begin + per);
    parts[w].reset(new char[(end - begin) * (kMaxChars + 1) + 1]);
    lengths[w] = encode_range(samples.data() + begin, end - begin, parts[w].get());
  };
  if (workers == 1) {
    work(0);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work, w);
    work(0);
    for (auto& t : threads) t.join();
  }

  std::size_t total = 1;
  for (auto l : lengths) total += l;
  std::string out;
  out.reserve(total);
  out.push_back('[');
  for (unsigned w = 0; w < workers; ++w) out.append(parts[w].get(), lengths[w]);
  // The last value's trailing comma becomes the closing bracket.
  out.back() = ']';
  return out;
}

}  // namespace vz
