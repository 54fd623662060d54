#pragma once
#include <string_view>

namespace vz {

// Writes every byte, going on after short writes and interruptions: 0, or the error number of
// the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace vz
