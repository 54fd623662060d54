#pragma once
// The application configuration: fixed when the program is built, read by the shell at start-up.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vz/config/semver.hpp"

namespace vz::config {

enum class TitleBarStyle { Visible, Transparent, Overlay };

// One window the shell creates at start-up. Sizes and positions are logical pixels; an empty
// optional means "none": the shell's or the system's choice. Each member's default is the
// shell's default.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a path of the embedded assets
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool disable_input_accessory_view = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::string> theme;                    // "light" / "dark"
  std::optional<std::array<uint8_t, 4>> background_color;  // RGBA
  std::optional<bool> devtools;
  std::optional<bool> background_throttling;
  std::optional<std::string> user_agent;
  std::optional<std::string> window_classname;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::array<uint8_t, 16>> data_store_identifier;
  std::optional<bool> prevent_overflow;
  std::optional<std::pair<double, double>> traffic_light_position;
  std::optional<std::string> window_effects;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names the application data folder
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::string dev_url;        // development builds only
  std::string frontend_dist;  // relative to the host's folder, as packaging sees it
  BundleSettings bundle;
  nlohmann::json plugins;  // settings of the services that have any, keyed by service name
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 32 x 32, RGBA, 8 bits a channel, rows top to bottom.
struct WindowIcon {
  static constexpr uint32_t kSize = 32;
  uint32_t width = kSize;
  uint32_t height = kSize;
  std::vector<uint8_t> rgba;
};

// The deep-link scheme under which the system hands links to the program.
inline constexpr std::string_view kDeepLinkScheme = "vezirivivur";
// The update endpoint's path on the update server; the updater fills in the placeholders.
inline constexpr std::string_view kUpdateEndpointPath = "/api/updates/voice/{{target}}/{{arch}}/{{current_version}}";

AppConfig app_config();
WindowConfig main_window_config();
PackageInfo package_info();
WindowIcon default_window_icon();

}  // namespace vz::config
