#pragma once
// A broken invariant ends the process at once: message to stderr, abort, no unwinding.
#include <string_view>

namespace vz {

[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace vz

#define VZ_CHECK(cond, msg)                 \
  do {                                      \
    if (!(cond)) [[unlikely]] ::vz::fatal(msg); \
  } while (0)
