#pragma once
// Precedence of semantic versions (SemVer 2.0.0, section 11): build metadata takes no part.
#include <string_view>

#include "vz/config/semver.hpp"

namespace vz::shell::updater {

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
int compare_precedence(const config::SemVer& a, const config::SemVer& b);

// Whether `offered` is a release to offer over `current`: higher precedence, nothing else.
bool is_newer(const config::SemVer& offered, const config::SemVer& current);

}  // namespace vz::shell::updater
