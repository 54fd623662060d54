#pragma once
// The path service's operations on texts; no file is looked at.
#include <string>
#include <string_view>
#include <vector>

#include "vz/foundation/result.hpp"

namespace vz::shell {

inline constexpr std::string_view kNoFileNameError = "the path has no file name";
inline constexpr std::string_view kNoParentError = "the path has no parent folder";
inline constexpr std::string_view kNoExtensionError = "the path has no extension";

// The last component; `ext` ("txt" or ".txt") is removed from its end when it is there and is
// not the whole name.
Result<std::string> path_basename(std::string_view path, std::string_view ext = {});
Result<std::string> path_dirname(std::string_view path);
// Without the dot: "a/b.tar.gz" -> "gz".
Result<std::string> path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);
// "." and ".." resolved by text, repeated and trailing separators dropped; "" reads as ".".
std::string path_normalize(std::string_view path);
// Each part appended in turn (an absolute part starts afresh), then normalised.
std::string path_join(const std::vector<std::string>& parts);
// As join, starting from `cwd`: always absolute.
std::string path_resolve(const std::string& cwd, const std::vector<std::string>& parts);

}  // namespace vz::shell
