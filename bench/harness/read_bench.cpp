// One ten-minute transcribe_samples request line (9.6 million samples, about 163 MB) arriving
// through a pipe, read the way the harness reads its input, beside two references measured in
// the same round over the same pipe and the same bytes: a bare read(2) loop into a buffer reused
// from round to round (one pass over the bytes, the floor), and std::getline on std::cin with
// stdio synchronised (how the harness used to read). The line read is compared byte for byte
// with the line sent. The writer is a thread of this process, the same for all three.
// Usage: vz_bench_harness_read [rounds]
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "line_reader.hpp"
#include "vz/foundation/bulk_memory.hpp"

namespace {

using namespace vz::bench;

// Seconds for `read_side` to take in `text` written to a fresh pipe by another thread.
template <class F>
double through_pipe(const std::string& text, F&& read_side) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  std::thread writer([&] {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = write(fds[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  const double s = seconds([&] { read_side(fds[0]); });
  writer.join();
  close(fds[0]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> pcm(-32768, 32767);
  std::vector<float> values(9'600'000);
  for (auto& x : values) x = static_cast<float>(pcm(gen)) / 32768.0f;  // as a 16-bit recording reads
  // Written as Python's json.dumps writes such a list (the shortest form of each value as a
  // double, ", " between them), as the integration tests send it: about 163 MB.
  std::string line = R"({"id": 1, "cmd": "transcribe_samples", "args": {"samples": [)";
  char buf[32];
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) line += ", ";
    line.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<double>(values[i])).ptr);
  }
  line += R"(], "modelPath": "/models/ggml-base.bin"}})";
  const std::string sent = line + "\n";
  std::printf("load average at start: %s\n", load_average().c_str());
  std::printf("one request line of %zu bytes (%zu samples), %d rounds\n", line.size(), values.size(), rounds);

  std::vector<char> reused(std::size_t{1} << 20);
  Pair vs_pass, vs_fresh, vs_getline;
  std::vector<double> ours_s, pass_s, fresh_s, getline_s;
  bool same = true;
  for (int r = 0; r < rounds; ++r) {
    std::string got;
    const double ours = through_pipe(sent, [&](int fd) {
      vz::harness::read_lines(fd, [&](std::string&& l) { got = std::move(l); });
    });
    same = same && got == line;
    got = std::string();

    std::size_t total = 0;
    const double pass = through_pipe(sent, [&](int fd) {
      for (ssize_t n; (n = read(fd, reused.data(), reused.size())) > 0;) total += static_cast<std::size_t>(n);
    });
    same = same && total == sent.size();

    // Into fresh memory of the line's size, asked for huge pages, as if the size were known.
    total = 0;
    const double fresh = through_pipe(sent, [&](int fd) {
      std::string room;
      room.reserve(sent.size());
      vz::advise_huge_pages(room.data(), room.capacity());
      char* at = room.data();
      for (ssize_t n; (n = read(fd, at + total, sent.size() - total)) > 0;) total += static_cast<std::size_t>(n);
    });
    same = same && total == sent.size();

    const double old = through_pipe(sent, [&](int fd) {
      dup2(fd, STDIN_FILENO);
      std::cin.clear();
      std::clearerr(stdin);
      std::string l;
      while (std::getline(std::cin, l)) got = std::move(l);
    });
    same = same && got == line;

    ours_s.push_back(ours);
    pass_s.push_back(pass);
    fresh_s.push_back(fresh);
    vs_fresh.add(ours, fresh);
    getline_s.push_back(old);
    vs_pass.add(ours, pass);
    vs_getline.add(ours, old);
  }
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("%-28s min %.3f  median %.3f  max %.3f s\n", name, *std::min_element(v.begin(), v.end()), median(v),
                *std::max_element(v.begin(), v.end()));
  };
  row("harness reader", ours_s);
  row("bare read(2) pass", pass_s);
  row("read(2) into fresh memory", fresh_s);
  row("getline on std::cin", getline_s);
  auto ratio = [](const char* to, const Pair& p) {
    std::printf("ratio to %-27s median %.3f (%.3f..%.3f)\n", to, p.ratio(), p.ratio_min(), p.ratio_max());
  };
  ratio("the bare pass:", vs_pass);
  ratio("the pass into fresh memory:", vs_fresh);
  ratio("getline:", vs_getline);
  std::printf("lines read the same as sent: %s\n", same ? "yes" : "NO");
  std::printf("load average at end: %s\n", load_average().c_str());
  summary("harness reads a 10-minute request line", median(ours_s), "s", "bare read(2) pass", median(pass_s), vs_pass,
          "", false);
  summary("harness reads a 10-minute request line", median(ours_s), "s", "read(2) into fresh memory",
          median(fresh_s), vs_fresh, "", false);
  summary("harness reads a 10-minute request line", median(ours_s), "s", "getline on std::cin (before)",
          median(getline_s), vs_getline, "", false);
  return same ? 0 : 1;
}
