/*
 * Pins the generated security policy, the origins, the main window record, the application config,
 * the updater key format, the package info, version parsing and the drawn window icon. Several
 * checks read build-setting macros, and those that assume the default build values skip themselves
 * when the build is configured otherwise. A local Base64 decoder lets the updater key test unpack
 * the key file and its inner key line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "vz/config/app_config.hpp"
#include "vz/config/security_policy.hpp"
#include "vz/config/semver.hpp"
#include "vz/config/shell_origins.hpp"

using namespace vz::config;

namespace {

// Decodes padded standard Base64 in four-character groups. It rejects a length that is not a
// multiple of four, unknown characters, and data after '='. For "TWE=" the letters give 19, 22 and
// 4, so v becomes 5071104, and with one pad two bytes come out, 77 and 97, which is "Ma".
std::optional<std::string> base64_decode(std::string_view in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = in[i + j];
      // The shift happens even for '=', which keeps the decoded bytes in the top positions, so the
      // extraction below is the same for padded groups.
      v <<= 6;
      if (c == '=') {
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;
      const auto pos = kAlphabet.find(c);
      if (pos == std::string::npos) return std::nullopt;
      v |= static_cast<uint32_t>(pos);
    }
    out.push_back(static_cast<char>(v >> 16));
    // One pad drops the last byte, and two pads drop the last two.
    if (pad < 2) out.push_back(static_cast<char>(v >> 8));
    if (pad < 1) out.push_back(static_cast<char>(v));
  }
  return out;
}

}  // namespace

TEST(SecurityPolicy, WholeTextForTheDefaultService) {
  EXPECT_EQ(content_security_policy("https://ostrel.example"),
            "default-src 'self'; "
            "script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: asset: vz://localhost; "
            "font-src 'self' data:; "
            "connect-src 'self' ipc: vzipc://localhost https://ostrel.example wss://ostrel.example; "
            "worker-src 'self' blob:; "
            "child-src 'self' blob:; "
            "object-src 'none'; "
            "base-uri 'self'");
}

TEST(SecurityPolicy, ServiceOnLoopbackWithAPort) {
  EXPECT_EQ(content_security_policy("https://127.0.0.1:8443"),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: asset: vz://localhost; font-src 'self' data:; "
            "connect-src 'self' ipc: vzipc://localhost https://127.0.0.1:8443 wss://127.0.0.1:8443; "
            "worker-src 'self' blob:; child-src 'self' blob:; object-src 'none'; base-uri 'self'");
}

TEST(SecurityPolicy, ConfiguredPolicyUsesTheBuildSettingsServiceOrigin) {
  const std::string origin = VZ_SERVICE_ORIGIN;
  const std::string host = origin.substr(std::string("https://").size());
  EXPECT_EQ(app_config().content_security_policy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: asset: vz://localhost; font-src 'self' data:; "
            "connect-src 'self' ipc: vzipc://localhost https://" + host + " wss://" + host + "; "
            "worker-src 'self' blob:; child-src 'self' blob:; object-src 'none'; base-uri 'self'");
}

TEST(SecurityPolicyDeathTest, PlainHttpServiceIsABrokenInvariant) {
  // EXPECT_DEATH matches "https" against what the failed VZ_CHECK prints.
  EXPECT_DEATH(content_security_policy("http://ostrel.example"), "https");
}

TEST(ShellOrigins, AreTheirSchemesOnLocalhost) {
  EXPECT_EQ(std::string(kAssetScheme) + "://localhost", kAssetOrigin);
  EXPECT_EQ(std::string(kBridgeScheme) + "://localhost", kBridgeOrigin);
  EXPECT_NE(kAssetScheme, kBridgeScheme);
}

TEST(MainWindow, Record) {
  const WindowConfig w = main_window_config();
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "VeziriVivur");
  EXPECT_EQ(w.width, 420);
  EXPECT_EQ(w.height, 620);
  EXPECT_EQ(w.min_width, 380);
  EXPECT_EQ(w.min_height, 500);
  // The optional sizes and positions that main_window_config leaves unset stay empty.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.focusable && w.visible && w.shadow && w.drag_drop_enabled);
  EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.skip_taskbar || w.content_protected || w.hidden_title || w.accept_first_mouse);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme ||
               w.disable_input_accessory_view);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible);
  EXPECT_FALSE(w.theme || w.background_color || w.devtools || w.background_throttling);
  EXPECT_FALSE(w.user_agent || w.window_classname || w.tabbing_identifier || w.additional_browser_args ||
               w.parent || w.proxy_url || w.data_directory || w.data_store_identifier || w.prevent_overflow ||
               w.traffic_light_position || w.window_effects);
}

TEST(MainWindow, DiffersFromTheShellDefaultsOnlyInDecorationsAmongTheFlags) {
  WindowConfig defaults;
  WindowConfig w = main_window_config();
  EXPECT_TRUE(defaults.decorations);
  // Put back what the record sets by value; every flag must then match the default.
  w.decorations = true;
  w.label = defaults.label;
  w.url = defaults.url;
  w.title = defaults.title;
  w.width = defaults.width;
  w.height = defaults.height;
  w.min_width = defaults.min_width;
  w.min_height = defaults.min_height;
  const auto flags = [](const WindowConfig& c) {
    return std::vector<bool>{c.create, c.center, c.decorations, c.resizable, c.maximizable, c.minimizable,
                             c.closable, c.focus, c.focusable, c.visible, c.shadow, c.drag_drop_enabled,
                             c.allow_link_preview, c.general_autofill_enabled, c.fullscreen, c.maximized,
                             c.transparent, c.always_on_top, c.always_on_bottom, c.visible_on_all_workspaces,
                             c.skip_taskbar, c.content_protected, c.hidden_title, c.accept_first_mouse,
                             c.incognito, c.zoom_hotkeys_enabled, c.browser_extensions_enabled,
                             c.use_https_scheme, c.disable_input_accessory_view};
  };
  EXPECT_EQ(flags(w), flags(defaults));
}

TEST(AppConfig, Values) {
  const AppConfig c = app_config();
  EXPECT_EQ(c.product_name, "VeziriVivur");
  // The version comes from build settings, and the PackageInfo test expects the same 0.1.3 once it
  // is parsed.
  EXPECT_EQ(c.version, "0.1.3");
  EXPECT_EQ(c.identifier, VZ_BUNDLE_IDENTIFIER);
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.dev_url, "http://localhost:1421/");
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.icns",
                                                       "icons/icon.ico"}));
  EXPECT_EQ(c.bundle.macos_minimum_system_version, "10.13");
  EXPECT_EQ(c.bundle.ios_minimum_system_version, "14.0");
}

TEST(AppConfig, DefaultIdentifierIsFifteenCharactersReverseDomain) {
  // Skipped unless the build uses the default identifier.
  if (std::string(VZ_BUNDLE_IDENTIFIER) != "io.ostrel.voice") GTEST_SKIP() << "identifier configured otherwise";
  EXPECT_EQ(app_config().identifier.size(), 15u);
}

TEST(AppConfig, ServiceSettings) {
  const nlohmann::json expected = {
      {"deep-link", {{"desktop", {{"schemes", {"vezirivivur"}}}}}},
      {"updater",
       {{"endpoints", {std::string(VZ_UPDATE_ORIGIN) + "/api/updates/voice/{{target}}/{{arch}}/{{current_version}}"}},
        {"pubkey", VZ_UPDATER_PUBKEY}}},
  };
  EXPECT_EQ(app_config().plugins, expected) << app_config().plugins.dump();
}

TEST(AppConfig, DefaultUpdateEndpointIsOnTheReservedDomain) {
  if (std::string(VZ_UPDATE_ORIGIN) != "https://updates.ostrel.example") GTEST_SKIP() << "configured otherwise";
  EXPECT_EQ(app_config().plugins["updater"]["endpoints"][0],
            "https://updates.ostrel.example/api/updates/voice/{{target}}/{{arch}}/{{current_version}}");
}

// The configured key must be what the updater can read: the Base64 of a minisign public-key file,
// whose key line is "Ed", the key id and the 32-byte key, and whose comment names that key id.
TEST(AppConfig, UpdaterKeyIsAMinisignPublicKeyFile) {
  const std::string key = app_config().plugins["updater"]["pubkey"];
  // 152 Base64 characters decode to at most 114 bytes of key file.
  ASSERT_EQ(key.size(), 152u);
  const auto file = base64_decode(key);
  ASSERT_TRUE(file.has_value());
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(file->starts_with(prefix)) << *file;
  const auto nl = file->find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string comment_id = file->substr(prefix.size(), nl - prefix.size());
  ASSERT_TRUE(file->ends_with("\n"));
  // Takes the second line without its final newline, so the key line is decoded with no trailing
  // character.
  const std::string line = file->substr(nl + 1, file->size() - nl - 2);
  const auto blob = base64_decode(line);
  ASSERT_TRUE(blob.has_value()) << line;
  // 2 + 8 + 32 bytes.
  ASSERT_EQ(blob->size(), 42u);
  EXPECT_EQ(blob->substr(0, 2), "Ed");
  uint64_t id = 0;
  // Reads bytes 2 to 9 as a little-endian number: byte 9 is taken first and ends up highest.
  for (int i = 9; i >= 2; --i) id = (id << 8) | static_cast<unsigned char>((*blob)[i]);
  char hex[17];
  // Prints sixteen upper-case hex digits with leading zeros, and the buffer keeps one byte for the
  // terminator.
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
  EXPECT_EQ(comment_id, hex);
}

TEST(PackageInfo, Values) {
  const PackageInfo p = package_info();
  EXPECT_EQ(p.name, "VeziriVivur");
  EXPECT_EQ(p.version, (SemVer{0, 1, 3, "", ""}));
  EXPECT_EQ(p.authors, "Ostrel");
  EXPECT_EQ(p.package_name, "vezirivivur");
  // The escape at offset 12 takes three bytes, so the 29 visible characters span 31 bytes.
  EXPECT_EQ(p.description.size(), 31u);
  EXPECT_EQ(p.description, "VeziriVivur \u2014 voice dictation");
  EXPECT_EQ(p.description.substr(12, 3), "\xE2\x80\x94");
}

TEST(SemVer, Parse) {
  struct Case {
    const char* text;
    std::optional<SemVer> want;
  };
  // Build identifiers allow leading zeros, as in "001", but pre-release ones do not, as in "01".
  // Empty identifiers, a "v" prefix, a leading space, a fourth part and a value past uint64 all
  // fail.
  const Case cases[] = {
      {"0.1.3", SemVer{0, 1, 3, "", ""}},
      {"10.20.30", SemVer{10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", SemVer{1, 0, 0, "alpha.1", ""}},
      {"1.0.0-rc.1+build.5", SemVer{1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0+20130313144700", SemVer{1, 0, 0, "", "20130313144700"}},
      {"1.0.0+001", SemVer{1, 0, 0, "", "001"}},
      {"1.0.0-x-y-z.--", SemVer{1, 0, 0, "x-y-z.--", ""}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.1.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.-3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.want) << c.text;
  EXPECT_EQ(to_string(*parse_semver("1.0.0-rc.1+build.5")), "1.0.0-rc.1+build.5");
}

TEST(WindowIcon, ThirtyTwoSquareRgba) {
  const WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels of four bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba, default_window_icon().rgba) << "drawn the same every time";
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  // Corners lie outside the disc.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0);
  // Inside the disc, away from the microphone: opaque orange.
  const uint8_t* disc = px(5, 16);
  EXPECT_EQ(disc[3], 255);
  EXPECT_EQ(disc[0], 0xff);
  EXPECT_EQ(disc[1], 0x6b);
  EXPECT_EQ(disc[2], 0x35);
  // The microphone head in the middle: opaque and dark.
  const uint8_t* head = px(16, 11);
  EXPECT_EQ(head[3], 255);
  EXPECT_LT(head[0], 0x20);
  // Edges are smoothed: some pixels are partly covered.
  int partial = 0;
  // Alpha is 255 times the share of the 16 samples inside the disc, so edge pixels get values
  // strictly between 0 and 255.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) partial += icon.rgba[i] > 0 && icon.rgba[i] < 255;
  EXPECT_GT(partial, 20);
}
