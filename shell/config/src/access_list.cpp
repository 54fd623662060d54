/*
 * Builds the built-in access rules. Each command of each listed service becomes the exact key
 * "plugin:service|command", granted to local pages of the main and widget windows. A fixed set of
 * keys then gets a second identical entry, and the fs service gets a global scope that allows
 * paths under $APPDATA. Both lists are constant. The VZ_CHECKs turn a command listed twice, or a
 * doubled grant for a key no service lists, into a check failure rather than a different rule set.
 */
#include <array>
#include <initializer_list>
#include <string_view>

#include "vz/config/access.hpp"

namespace vz::config {

namespace {

// commands views a list of string literals, so the names stay valid after the table is built.
struct Service {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// Every command of these services is granted to both windows. A service of ours whose commands
// the pages call gets a line here like the others.
const std::initializer_list<Service> kServices = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    // The account token in the system's credential store.
    {"credentials", {"delete", "get", "set"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "scope-app-index", "scope-app-recursive", "write",
      "write_file"}},
    {"global-shortcut", {"is_registered", "register", "unregister"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
      "set_text", "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
      "save", "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
      "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
      "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
      "set_always_on_top", "set_focus", "set_position", "set_size", "show", "start_dragging", "theme",
      "title"}},
};

// These are granted twice over; the second grant is the same as the first and decides nothing.
constexpr std::array<std::string_view, 9> kGrantedTwice = {
    "plugin:fs|exists",  "plugin:fs|mkdir",  "plugin:fs|read_dir", "plugin:fs|read_file",
    "plugin:process|restart", "plugin:store|get", "plugin:store|load", "plugin:store|save",
    "plugin:store|set",
};

// The local context, the two window labels, no web-view patterns and no scope index. Every grant
// made here is this same entry.
AccessEntry both_windows() { return AccessEntry{ExecutionContext::local(), {"main", "widget"}, {}, std::nullopt}; }

}  // namespace

AccessRules default_access_rules() {
  AccessRules rules;
  for (const Service& service : kServices) {
    for (std::string_view command : service.commands) {
      // For example, service "fs" and command "read_file" give "plugin:fs|read_file", the key that
      // decide_access compares as exact text.
      std::string key = "plugin:" + std::string(service.name) + "|" + std::string(command);
      // emplace leaves an existing key untouched and reports inserted as false. The check turns
      // that into a failure instead of silently dropping the repeat.
      auto [it, inserted] = rules.allowed.emplace(std::move(key), std::vector<AccessEntry>{both_windows()});
      VZ_CHECK(inserted, "access key listed twice");
    }
  }
  // This runs after every key has been inserted, so find must hit. Each listed key ends up with
  // two equal entries.
  for (std::string_view key : kGrantedTwice) {
    auto it = rules.allowed.find(key);
    VZ_CHECK(it != rules.allowed.end(), "doubled grant for an unlisted key");
    it->second.push_back(both_windows());
  }
  // operator[] creates the fs entry on first use. This is the only global scope these rules set.
  rules.global_scopes["fs"].allowed.push_back(nlohmann::json{{"path", "$APPDATA/**"}});
  return rules;
}

}  // namespace vz::config
