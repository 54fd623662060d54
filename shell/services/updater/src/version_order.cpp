#include "version_order.hpp"

#include <algorithm>

namespace vz::shell::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Numeric identifiers compare as numbers of any length (the parser refuses leading zeros, so
// the longer one is the larger); they rank below alphanumeric ones, which compare in ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return three_way(a.size(), b.size());
    return three_way(a, b);
  }
  if (an != bn) return an ? -1 : 1;
  return three_way(a, b);
}

int compare_pre_release(std::string_view a, std::string_view b) {
  // A version without a pre-release outranks any with one.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (;;) {
    const std::size_t da = a.find('.');
    const std::size_t db = b.find('.');
    if (int c = compare_identifier(a.substr(0, da), b.substr(0, db)); c != 0) return c;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      // Equal so far: the longer list of identifiers ranks higher.
      return three_way(da != std::string_view::npos, db != std::string_view::npos);
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

int compare_precedence(const config::SemVer& a, const config::SemVer& b) {
  if (int c = three_way(a.major, b.major); c != 0) return c;
  if (int c = three_way(a.minor, b.minor); c != 0) return c;
  if (int c = three_way(a.patch, b.patch); c != 0) return c;
  return compare_pre_release(a.pre_release, b.pre_release);
}

bool is_newer(const config::SemVer& offered, const config::SemVer& current) {
  return compare_precedence(offered, current) > 0;
}

}  // namespace vz::shell::updater
