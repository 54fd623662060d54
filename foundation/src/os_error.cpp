#include "vz/foundation/os_error.hpp"

#include <cstring>

namespace vz {

namespace {

// The GNU and the POSIX strerror_r differ in their result.
[[maybe_unused]] const char* strerror_result(const char* r, const char*) { return r; }
[[maybe_unused]] const char* strerror_result(int r, const char* buf) { return r == 0 ? buf : nullptr; }

}  // namespace

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = strerror_result(strerror_r(errnum, buf, sizeof buf), buf);
  std::string out = text ? text : "Unknown error " + std::to_string(errnum);
  return out + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace vz
