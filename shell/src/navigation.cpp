#include "navigation.hpp"

#include "vz/config/shell_origins.hpp"

namespace vz::shell {

namespace {

bool under_own_origin(std::string_view uri) {
  if (!uri.starts_with(config::kAssetOrigin)) return false;
  return uri.substr(config::kAssetOrigin.size()).starts_with('/');
}

}  // namespace

bool is_own_address(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  if (uri.starts_with(kBlob)) uri.remove_prefix(kBlob.size());
  return under_own_origin(uri);
}

NavigationVerdict navigation_verdict(std::string_view view_uri, std::string_view target, std::string_view method) {
  // Once a window shows another page (only a test's driver gets it there) there is nothing of
  // ours left in it to keep.
  if (!under_own_origin(view_uri)) return NavigationVerdict::Allow;
  if (is_own_address(target)) return NavigationVerdict::Allow;
  // The browser can only open an address: a form's body would be lost, so a submission that
  // sends one goes nowhere.
  const bool plain = method.empty() || method == "GET";
  if (plain && (target.starts_with("http://") || target.starts_with("https://"))) return NavigationVerdict::ToBrowser;
  return NavigationVerdict::Refuse;
}

std::string navigation_note(std::string_view label, NavigationVerdict verdict) {
  std::string line = "the page of the ";
  line += label;
  line += " window tried to leave the program's pages; ";
  line += verdict == NavigationVerdict::ToBrowser ? kLeavingToBrowser : kLeavingRefused;
  return line;
}

}  // namespace vz::shell
