#include <fnmatch.h>

#include <string>

#include "vz/config/access.hpp"

namespace vz::config {

namespace {

constexpr std::string_view kServicePrefix = "plugin:";

bool glob_matches(const std::string& pattern, std::string_view text) {
  // fnmatch reads both as C strings and would stop at a NUL byte, taking "main\0x" for "main".
  // No label or address of ours holds one, so such a text only matches a pattern equal to it.
  if (text.find('\0') != std::string_view::npos || pattern.find('\0') != std::string::npos) {
    return pattern == text;
  }
  const std::string subject(text);
  return fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& p : patterns) {
    if (glob_matches(p, text)) return true;
  }
  return false;
}

bool context_matches(const ExecutionContext& context, const AccessRequest& request) {
  if (context.kind == ExecutionContext::Kind::Local) return request.local_page;
  return !request.local_page && glob_matches(context.url_pattern, request.page_url);
}

Error not_allowed(std::string_view command) {
  return err("command " + std::string(command) + " is not allowed");
}

}  // namespace

Result<AccessGrant> decide_access(const AccessRules& rules, const AccessRequest& request) {
  const bool service_command = request.command.starts_with(kServicePrefix);
  if (!service_command && request.local_page) return AccessGrant{};
  // The channel fetch needs no grant, but only our own pages have channels to fetch.
  if (request.command == kChannelFetchCommand) {
    if (request.local_page) return AccessGrant{};
    return not_allowed(request.command);
  }
  if (rules.denied.find(request.command) != rules.denied.end()) return not_allowed(request.command);
  const auto it = rules.allowed.find(request.command);
  if (it == rules.allowed.end()) return not_allowed(request.command);

  AccessGrant kept;
  for (const AccessEntry& entry : it->second) {
    if (!context_matches(entry.context, request)) continue;
    if (any_matches(entry.webviews, request.webview_label) || any_matches(entry.windows, request.window_label)) {
      kept.push_back(&entry);
    }
  }
  if (kept.empty()) return not_allowed(request.command);
  return kept;
}

const ScopeValues& global_scope(const AccessRules& rules, std::string_view service) {
  static const ScopeValues kNone;
  const auto it = rules.global_scopes.find(service);
  return it == rules.global_scopes.end() ? kNone : it->second;
}

}  // namespace vz::config
