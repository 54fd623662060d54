#pragma once
// Which commands of the shell's services the pages of our windows may call. Built once at
// start-up, read without a lock afterwards.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vz/foundation/result.hpp"

namespace vz::config {

// The shell's own command through which a page collects the messages of a channel (hot-key
// reports, update progress). It needs no grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:vz-channel|fetch";

// Where the calling page must come from.
struct ExecutionContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url_pattern;  // glob over the page URL, Remote only

  static ExecutionContext local() { return {}; }
  static ExecutionContext remote(std::string pattern) { return {Kind::Remote, std::move(pattern)}; }
  bool operator==(const ExecutionContext&) const = default;
};

struct AccessEntry {
  ExecutionContext context;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::optional<std::size_t> scope;   // index into AccessRules::command_scopes
  bool operator==(const AccessEntry&) const = default;
};

// Access key ("plugin:" + service + "|" + command) to its grants, compared as exact text.
using CommandAccessList = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct ScopeValues {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

// Service name to the one scope that service works within.
using GlobalScopes = std::map<std::string, ScopeValues, std::less<>>;

struct AccessRules {
  CommandAccessList allowed;
  CommandAccessList denied;  // refusals that win over grants
  std::vector<ScopeValues> command_scopes;
  GlobalScopes global_scopes;
};

// The built-in rules: every listed service command granted to local pages of "main" and "widget".
AccessRules default_access_rules();

// One request from a page. The labels are those of the window and web view that sent it, as the
// shell knows them, never one that the command acts on or the page claims.
struct AccessRequest {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  bool local_page = false;  // served by us from the embedded assets
  std::string_view page_url;
};

// The entries that admitted the request (none for requests admitted without the rules).
using AccessGrant = std::vector<const AccessEntry*>;

// Admitted with its entries, or refused with the text the page's call fails with.
Result<AccessGrant> decide_access(const AccessRules& rules, const AccessRequest& request);

// A service's global scope; empty for a service that has none.
const ScopeValues& global_scope(const AccessRules& rules, std::string_view service);

}  // namespace vz::config
