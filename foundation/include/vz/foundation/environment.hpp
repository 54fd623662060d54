#pragma once
// Reading environment variables through a value, so that each rule that depends on one can be
// tested with a table instead of the process's own environment.
#include <functional>
#include <optional>
#include <string>

namespace vz {

// Reads one variable: nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
Environment process_environment();

}  // namespace vz
