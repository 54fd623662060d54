#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "line_reader.hpp"

namespace {

using vz::harness::read_lines;

// What read_lines hands over for `input` written to a pipe in pieces of `piece` bytes.
std::vector<std::string> lines_through_pipe(const std::string& input, std::size_t piece) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = write(fds[1], input.data() + at, std::min(piece, input.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  std::vector<std::string> out;
  EXPECT_EQ(read_lines(fds[0], [&](std::string&& l) { out.push_back(std::move(l)); }), 0);
  writer.join();
  close(fds[0]);
  return out;
}

// What std::getline gives for the same text: the behaviour the harness has always had.
std::vector<std::string> getline_lines(const std::string& input) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t nl = input.find('\n', at);
    if (nl == std::string::npos) {
      out.push_back(input.substr(at));
      break;
    }
    out.push_back(input.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::string pattern(std::size_t n, char seed) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + (i * 7 + seed) % 10);
  return s;
}

TEST(LineReader, SplitsAsGetlineDoesWhateverPiecesTheInputArrivesIn) {
  const std::vector<std::string> inputs = {
      "",
      "\n",
      "\n\n",
      "a",
      "a\n",
      "a\nb",
      "a\nb\n",
      "{\"id\":1}\r\n{\"id\":2}\r\n",
      std::string("nul\0inside\nnext", 15),
      "  \t \n\n  last without a newline",
  };
  for (const auto& in : inputs) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
      EXPECT_EQ(lines_through_pipe(in, piece), getline_lines(in)) << "piece " << piece << ": " << in;
    }
  }
}

TEST(LineReader, LongLinesAmongShortOnesArriveWhole) {
  // Lines longer than any one read, next to short ones on both sides, the last one without a
  // newline: each is handed over whole and in order.
  std::string in = "{\"id\":1}\n" + pattern(5'000'003, 'a') + "\nshort\n\n" + pattern(70'000, 'b') + "\n" +
                   pattern(3'000'001, 'c');
  for (std::size_t piece : {std::size_t{4093}, std::size_t{1} << 16, std::size_t{3} << 20, in.size()}) {
    const auto got = lines_through_pipe(in, piece);
    const auto want = getline_lines(in);
    ASSERT_EQ(got.size(), want.size()) << "piece " << piece;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(got[i] == want[i]) << "piece " << piece << ", line " << i << ": " << got[i].size() << " bytes";
    }
  }
}

TEST(LineReader, ManyShortLinesInOneRead) {
  std::string in;
  std::vector<std::string> want;
  for (int i = 0; i < 200'000; ++i) {
    want.push_back(pattern(static_cast<std::size_t>(i % 37), static_cast<char>(i)));
    in += want.back() + "\n";
  }
  // From a file, which a read delivers a megabyte at a time.
  FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(in.data(), 1, in.size(), f), in.size());
  std::fflush(f);
  lseek(fileno(f), 0, SEEK_SET);
  std::vector<std::string> got;
  EXPECT_EQ(read_lines(fileno(f), [&](std::string&& l) { got.push_back(std::move(l)); }), 0);
  std::fclose(f);
  EXPECT_EQ(got, want);
  EXPECT_EQ(lines_through_pipe(in, 1000), want);
}

TEST(LineReader, AReadErrorEndsTheInputWithItsErrno) {
  std::vector<std::string> got;
  const int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_lines(fd, [&](std::string&& l) { got.push_back(std::move(l)); }), EISDIR);
  close(fd);
  EXPECT_TRUE(got.empty());
}

}  // namespace
