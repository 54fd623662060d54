/*
 * Tests the built-in access rules and decide_access. The first group pins the shape of the default
 * rule set: keys per service, the doubled keys, entries local to the two windows, and the single
 * global scope. A decision table then drives requests through decide_access. It shows that
 * non-service commands from local pages pass without rules, that the channel fetch is admitted
 * only locally, and that service keys need an exact key plus a matching window or web-view label.
 * Custom rule sets exercise denials, remote contexts, web-view globs and labels that hold a NUL
 * byte.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "vz/config/access.hpp"

using namespace vz::config;

namespace {

// Built once for the whole process, because grants are pointers into these entry vectors and so
// must not outlive the rules.
const AccessRules& rules() {
  static const AccessRules r = default_access_rules();
  return r;
}

AccessRequest local_from(std::string_view window, std::string_view command) {
  // Puts the same name in both the window and web-view labels and marks the page local, so either
  // kind of label pattern can admit it.
  return AccessRequest{command, window, window, true, "vz://localhost/index.html"};
}

std::string service_of(const std::string& key) {
  const auto bar = key.find('|');
  // Skips the seven characters of "plugin:" and stops at the bar: "plugin:fs|exists" has its bar
  // at 9 and yields "fs".
  return key.substr(7, bar - 7);
}

}  // namespace

TEST(AccessList, KeysByService) {
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},   {"credentials", 3}, {"deep-link", 1}, {"dialog", 3}, {"event", 4}, {"fs", 13}, {"global-shortcut", 3},
      {"image", 5}, {"menu", 22},     {"path", 8},      {"process", 2}, {"resources", 1}, {"shell", 1},
      {"store", 14}, {"tray", 12},    {"updater", 4},   {"webview", 5}, {"window", 37}};
  std::map<std::string, std::size_t> counted;
  std::size_t entries = 0;
  for (const auto& [key, list] : rules().allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    ASSERT_NE(key.find('|'), std::string::npos) << key;
    ++counted[service_of(key)];
    entries += list.size();
  }
  EXPECT_EQ(counted, expected);
  // The per-service counts add up to 146 keys, and the nine doubled keys add nine entries, giving
  // 155.
  EXPECT_EQ(rules().allowed.size(), 146u);
  EXPECT_EQ(entries, 155u);
}

TEST(AccessList, NineKeysAreGrantedTwice) {
  const std::set<std::string> expected = {"plugin:fs|exists",  "plugin:fs|mkdir",  "plugin:fs|read_dir",
                                          "plugin:fs|read_file", "plugin:process|restart", "plugin:store|get",
                                          "plugin:store|load", "plugin:store|save", "plugin:store|set"};
  std::set<std::string> doubled;
  for (const auto& [key, list] : rules().allowed) {
    // Every key has one or two entries and none has zero, so a listed key never fails for lack of
    // entries.
    ASSERT_TRUE(list.size() == 1 || list.size() == 2) << key;
    if (list.size() == 2) doubled.insert(key);
  }
  EXPECT_EQ(doubled, expected);
}

TEST(AccessList, EveryEntryIsLocalToBothWindows) {
  for (const auto& [key, list] : rules().allowed) {
    for (const AccessEntry& e : list) {
      EXPECT_EQ(e.context.kind, ExecutionContext::Kind::Local) << key;
      // Both window patterns are exact names without wildcards, so only "main" and "widget" match.
      EXPECT_EQ(e.windows, (std::vector<std::string>{"main", "widget"})) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      EXPECT_FALSE(e.scope.has_value()) << key;
    }
  }
}

TEST(AccessList, KeysTheInterfaceCallsAreListed) {
  for (const char* key :
       {"plugin:window|hide", "plugin:window|get_all_windows", "plugin:webview|create_webview_window",
        "plugin:window|set_size", "plugin:window|show", "plugin:window|set_focus",
        "plugin:global-shortcut|register", "plugin:global-shortcut|unregister", "plugin:store|load",
        "plugin:store|get", "plugin:store|delete", "plugin:store|save", "plugin:shell|open",
        "plugin:deep-link|get_current", "plugin:event|listen", "plugin:updater|check",
        "plugin:updater|download_and_install", "plugin:process|restart", "plugin:window|start_dragging",
        "plugin:app|shell_version", "plugin:credentials|get", "plugin:credentials|set",
        "plugin:credentials|delete"}) {
    EXPECT_TRUE(rules().allowed.count(key)) << key;
  }
}

TEST(AccessList, DeniedAndCommandScopesAreEmpty) {
  EXPECT_TRUE(rules().denied.empty());
  EXPECT_TRUE(rules().command_scopes.empty());
}

TEST(AccessList, OnlyTheFileSystemHasAGlobalScope) {
  ASSERT_EQ(rules().global_scopes.size(), 1u);
  const ScopeValues& fs = global_scope(rules(), "fs");
  ASSERT_EQ(fs.allowed.size(), 1u);
  // The fs scope holds a single path glob. Lookups are exact, so "FS" and "" get the shared empty
  // scope.
  EXPECT_EQ(fs.allowed[0].dump(), R"({"path":"$APPDATA/**"})");
  EXPECT_TRUE(fs.denied.empty());
  for (const char* service : {"store", "shell", "window", "FS", ""}) {
    EXPECT_TRUE(global_scope(rules(), service).allowed.empty()) << service;
    EXPECT_TRUE(global_scope(rules(), service).denied.empty()) << service;
  }
}

struct DecisionCase {
  const char* what;
  AccessRequest request;
  bool admitted;
};

TEST(AccessDecision, Table) {
  // The empty command of this template is overwritten for each case by from_remote.
  const AccessRequest remote{"", "main", "main", false, "https://elsewhere.example/"};
  auto from_remote = [&](std::string_view command) {
    AccessRequest r = remote;
    r.command = command;
    return r;
  };
  // Service keys are exact map keys, so a changed case, a trailing space or an unlisted sibling
  // fails. Labels go through fnmatch with no flags, which is case-sensitive, so "Main" and ""
  // miss. The fs name is admitted because it is a listed key. Commands without the "plugin:"
  // prefix from a local page pass for any label, while a remote page gets nothing because every
  // built-in entry is local. Labels holding a NUL byte fall back to whole-text equality and match
  // neither name.
  const DecisionCase cases[] = {
      {"widget resizes itself", local_from("widget", "plugin:window|set_size"), true},
      {"main hides itself", local_from("main", "plugin:window|hide"), true},
      // The widget shows and focuses the main window; decided on the widget's own label.
      {"widget shows main", local_from("widget", "plugin:window|show"), true},
      {"widget focuses main", local_from("widget", "plugin:window|set_focus"), true},
      {"unlisted window command", local_from("main", "plugin:window|maximize"), false},
      {"unlisted window command from widget", local_from("widget", "plugin:window|maximize"), false},
      {"unlisted sibling of a listed key", local_from("widget", "plugin:global-shortcut|unregister_all"), false},
      {"capitalised command", local_from("main", "plugin:window|Hide"), false},
      {"capitalised service", local_from("main", "plugin:Window|hide"), false},
      {"key with trailing space", local_from("main", "plugin:window|hide "), false},
      {"third window", local_from("settings", "plugin:window|hide"), false},
      {"label differing in case", local_from("Main", "plugin:window|hide"), false},
      {"empty label", local_from("", "plugin:window|hide"), false},
      {"program command from main", local_from("main", "start_recording"), true},
      {"program command from widget", local_from("widget", "stop_recording"), true},
      {"program command from an unknown window's local page", local_from("other", "current_level"), true},
      {"program command from a remote page", from_remote("start_recording"), false},
      {"listed key from a remote page", from_remote("plugin:window|hide"), false},
      {"name with no command of the service", local_from("main", "plugin:fs|scope-app-index"), true},
      {"channel fetch", local_from("widget", kChannelFetchCommand), true},
      {"channel fetch from a remote page", from_remote(kChannelFetchCommand), false},
      {"window label with a NUL byte", local_from(std::string_view("main\0x", 6), "plugin:window|hide"), false},
      {"widget label with a NUL byte", local_from(std::string_view("widget\0", 7), "plugin:window|set_size"), false},
      {"doubled key", local_from("main", "plugin:store|load"), true},
      {"doubled key from a third window", local_from("other", "plugin:store|load"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = decide_access(rules(), c.request);
    // Admission shows only as ok(), and a denial's text comes from one formatter whatever the
    // reason.
    EXPECT_EQ(r.ok(), c.admitted);
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "command " + std::string(c.request.command) + " is not allowed");
    }
  }
}

TEST(AccessDecision, EveryListedKeyFromBothWindowsAndNoOther) {
  for (const auto& [key, list] : rules().allowed) {
    for (const char* window : {"main", "widget"}) {
      const auto r = decide_access(rules(), local_from(window, key));
      ASSERT_TRUE(r.ok()) << key << " from " << window;
      // Each grant that admitted it comes back, two for the doubled keys.
      ASSERT_EQ(r.value().size(), list.size()) << key;
      // The grant points at the rule entries themselves, in list order, so pointer equality holds.
      for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(r.value()[i], &list[i]);
    }
    // "widget2" is not matched by the exact "widget" pattern.
    EXPECT_FALSE(decide_access(rules(), local_from("widget2", key)).ok()) << key;
    // All built-in entries are local, so a remote page fails even for listed keys.
    EXPECT_FALSE(decide_access(rules(), AccessRequest{key, "main", "main", false, "https://x.example/"}).ok()) << key;
  }
}

TEST(AccessDecision, RequestsAdmittedWithoutTheRulesCarryNoEntries) {
  auto program = decide_access(rules(), local_from("main", "inject_text"));
  ASSERT_TRUE(program.ok());
  // Neither path reaches the rule lists, so the result is ok but holds no entries.
  EXPECT_TRUE(program->empty());
  auto channel = decide_access(rules(), local_from("main", kChannelFetchCommand));
  ASSERT_TRUE(channel.ok());
  EXPECT_TRUE(channel->empty());
}

// A label is matched as a whole text: a pattern with wildcards still sees what follows a NUL byte.
TEST(AccessDecision, LabelsWithANulByteAreComparedWhole) {
  AccessRules r;
  // The entry fields are context, window patterns, web-view patterns and scope; the requests give
  // the command, window label, web-view label, locality and page URL.
  r.allowed["plugin:window|title"] = {AccessEntry{ExecutionContext::local(), {"main"}, {std::string("pa\0ne", 5)}, {}}};
  const std::string_view nul_main("main\0", 5);
  // "main\0" is compared whole against "main" and fails, whereas reading only up to the NUL would
  // have matched.
  EXPECT_FALSE(decide_access(r, AccessRequest{"plugin:window|title", nul_main, "x", true, ""}).ok());
  EXPECT_TRUE(decide_access(r, AccessRequest{"plugin:window|title", "main", "x", true, ""}).ok());
  EXPECT_TRUE(decide_access(r, AccessRequest{"plugin:window|title", "y", std::string_view("pa\0ne", 5), true, ""}).ok());
  // The pattern holds a NUL, so matching is plain equality: "pa\0nf" differs in its last byte, and
  // "pa" is only the text before the NUL.
  EXPECT_FALSE(decide_access(r, AccessRequest{"plugin:window|title", "y", std::string_view("pa\0nf", 5), true, ""}).ok());
  EXPECT_FALSE(decide_access(r, AccessRequest{"plugin:window|title", "y", "pa", true, ""}).ok());
}

TEST(AccessDecision, ErrorNamesTheWholeKey) {
  const auto r = decide_access(rules(), local_from("main", "plugin:global-shortcut|unregister_all"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "command plugin:global-shortcut|unregister_all is not allowed");
}

// The built-in rules use neither denials, remote pages nor web-view labels; the decision still has
// to get them right for rules that do.
TEST(AccessDecision, DenialsWinOverGrants) {
  AccessRules r = default_access_rules();
  // Denials are checked before the allow list, so the granted key now fails while its sibling
  // still passes.
  r.denied["plugin:window|hide"].push_back(AccessEntry{ExecutionContext::local(), {"main"}, {}, {}});
  const auto decision = decide_access(r, local_from("main", "plugin:window|hide"));
  ASSERT_FALSE(decision.ok());
  EXPECT_EQ(decision.error(), "command plugin:window|hide is not allowed");
  EXPECT_TRUE(decide_access(r, local_from("main", "plugin:window|show")).ok());
}

TEST(AccessDecision, RemoteEntriesMatchOnlyRemotePagesTheirPatternCovers) {
  AccessRules r;
  r.allowed["plugin:window|title"] = {
      AccessEntry{ExecutionContext::remote("https://*.ostrel.example/*"), {"main"}, {}, {}}};
  // With no flags, '*' spans any characters including '/', so both the subdomain and the path
  // match.
  EXPECT_TRUE(decide_access(r, AccessRequest{"plugin:window|title", "main", "main", false,
                                             "https://app.ostrel.example/x"}).ok());
  EXPECT_FALSE(decide_access(r, AccessRequest{"plugin:window|title", "main", "main", false,
                                              "https://evil.example/x"}).ok());
  // A remote context never matches a local page, even when the window label matches.
  EXPECT_FALSE(decide_access(r, local_from("main", "plugin:window|title")).ok());
}

TEST(AccessDecision, WebviewPatternsAndGlobsAdmitByLabel) {
  AccessRules r;
  const AccessEntry by_webview{ExecutionContext::local(), {}, {"panel-*"}, {}};
  const AccessEntry by_window{ExecutionContext::local(), {"main"}, {}, {}};
  r.allowed["plugin:window|title"] = {by_webview, by_window};
  // Only the entry whose pattern matched is kept.
  auto both = decide_access(r, AccessRequest{"plugin:window|title", "main", "panel-3", true, ""});
  ASSERT_TRUE(both.ok());
  // Both entries match here: window "main" hits one, and web-view "panel-3" hits "panel-*".
  EXPECT_EQ(both->size(), 2u);
  auto webview_only = decide_access(r, AccessRequest{"plugin:window|title", "side", "panel-3", true, ""});
  ASSERT_TRUE(webview_only.ok());
  ASSERT_EQ(webview_only->size(), 1u);
  EXPECT_EQ(*(*webview_only)[0], by_webview);
  // "panel" lacks the dash that the glob requires, and window "side" matches nothing.
  EXPECT_FALSE(decide_access(r, AccessRequest{"plugin:window|title", "side", "panel", true, ""}).ok());
}
