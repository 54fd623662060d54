#pragma once
// The harness's input, split into lines as it arrives: read(2) in large blocks into one growing
// buffer, each line handed over without its "\n" (a "\r" before it stays). A line that filled
// the buffer from its start is handed over as that buffer, without a copy; what follows it is
// moved to a fresh buffer. A last line without a "\n" is handed over at end of input.
#include <functional>
#include <string>

namespace vz::harness {

// Calls `on_line` for each line of `fd` in order, until end of input (or a read error, which
// ends the input as end of input would). Returns 0 at end of input, otherwise the read's errno.
int read_lines(int fd, const std::function<void(std::string&&)>& on_line);

}  // namespace vz::harness
