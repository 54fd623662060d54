/*
 * Wraps getenv so that an unset variable gives nothing, while a set one, even an empty one, gives
 * a copy of its text.
 */
#include "vz/foundation/environment.hpp"

#include <cstdlib>

namespace vz {

Environment process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

}  // namespace vz
