#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::config {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // after "-", without it
  std::string build;        // after "+", without it
  bool operator==(const SemVer&) const = default;
};

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading zeros in numbers.
std::optional<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& v);

}  // namespace vz::config
