/*
 * Parses and prints semantic version text as major.minor.patch with optional pre-release and build
 * parts. The parser peels off the build part at the first '+', then the pre-release at the first
 * '-' of what is left, then splits the core on dots. Helpers check digit runs and identifier
 * lists. Any broken rule yields nullopt rather than a partial version.
 */
#include "vz/config/semver.hpp"

#include <cctype>
#include <charconv>

namespace vz::config {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

std::optional<uint64_t> number(std::string_view s) {
  // Leading zeros are rejected, so "01" fails but "0" passes.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  // from_chars reports overflow past uint64, so "99999999999999999999" fails.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a pre-release have no
// leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (unsigned char c : id) {
      if (!std::isalnum(c) && c != '-') return false;
    }
    // Only the pre-release applies this rule, so a build part of "001" stays valid.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Splitting on '+' first keeps a '-' inside the build part, as in "1.0.0+b-1", from being read
  // as a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    v.build = build;
    text = text.substr(0, plus);
  }
  // The first dash ends the core, so "1.0.0-x-y-z" has the pre-release "x-y-z", and "1.2.-3"
  // leaves the core "1.2.", whose empty patch fails.
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    v.pre_release = pre;
    text = text.substr(0, dash);
  }
  const std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  const auto major = number(text.substr(0, d1));
  const auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  const auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Empty pre-release and build parts are omitted, so printing a parsed valid version gives back its
// text.
std::string to_string(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) s += "-" + v.pre_release;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

}  // namespace vz::config
