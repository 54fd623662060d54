#pragma once
#include <cstddef>

namespace vz::http::detail {

// The trusted root certificates, PEM, embedded when the program is built.
extern const char kBuiltinRoots[];
extern const std::size_t kBuiltinRootsSize;

}  // namespace vz::http::detail
