/*
 * Builds the fixed shell configuration: the main window record, the application config with its
 * security policy, bundle settings and per-service settings, and the package description. Values
 * that vary by build come from build settings and identity constants; the rest are literals that
 * the tests pin. package_info parses the build version and halts the program when it is not a
 * semantic version.
 */
#include "vz/config/app_config.hpp"

#include "vz/config/build_settings.hpp"
#include "vz/config/security_policy.hpp"
#include "vz/foundation/fatal.hpp"
#include "vz/foundation/identity.hpp"

namespace vz::config {

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = "VeziriVivur";
  w.width = 420;
  w.height = 620;
  w.min_width = 380;
  w.min_height = 500;
  // The page draws its own title bar.
  w.decorations = false;
  return w;
}

AppConfig app_config() {
  AppConfig c;
  c.product_name = "VeziriVivur";
  c.version = std::string(build::version());
  c.identifier = std::string(kBundleIdentifier);
  c.windows.push_back(main_window_config());
  // connect-src admits the configured service origin and its wss twin; a non-https origin halts
  // inside content_security_policy.
  c.content_security_policy = content_security_policy(build::kServiceOrigin);
  c.dev_url = "http://localhost:1421/";
  c.frontend_dist = "../dist";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.bundle.macos_minimum_system_version = "10.13";
  c.bundle.ios_minimum_system_version = "14.0";
  c.plugins = nlohmann::json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({kDeepLinkScheme})}}}};
  // The endpoint is the update origin with the endpoint path appended as text, with no separator
  // added between them.
  c.plugins["updater"] = {
      {"endpoints", nlohmann::json::array({std::string(build::kUpdateOrigin) + std::string(kUpdateEndpointPath)})},
      {"pubkey", build::kUpdaterPublicKey},
  };
  return c;
}

PackageInfo package_info() {
  auto version = parse_semver(build::version());
  // VZ_CHECK halts here, for example on a version such as "0.1" that lacks a patch number, so
  // package_info never returns a partial version.
  VZ_CHECK(version.has_value(), "the program's version is not a semantic version");
  return PackageInfo{
      .name = "VeziriVivur",
      .version = std::move(*version),
      .authors = "Ostrel",
      .description = "VeziriVivur \xE2\x80\x94 voice dictation",
      .package_name = "vezirivivur",
  };
}

}  // namespace vz::config
