#include <gtest/gtest.h>

#include <filesystem>

#include "vz/config/app_config.hpp"
#include "vz/config/build_settings.hpp"
#include "vz/shell/updater_service.hpp"

namespace vz::shell {
namespace {

Environment no_environment() {
  return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

TEST(UpdaterSettingsFromConfig, TakesTheConfiguredEndpointKeyAndVersion) {
  auto pool = std::make_shared<app::WorkerPool>();
  auto s = updater_settings_from_config(config::app_config(), TestHooks{}, no_environment(), pool);
  EXPECT_EQ(s.endpoint, std::string(config::build::kUpdateOrigin) + "/api/updates/voice/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(s.pubkey_base64, config::build::kUpdaterPublicKey);
  EXPECT_EQ(s.current_version, "0.1.3");
  EXPECT_EQ(s.target, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(s.arch, "x86_64");
#endif
  // The running program is what an update replaces.
  EXPECT_EQ(std::filesystem::canonical(s.install_path), std::filesystem::canonical("/proc/self/exe"));
  EXPECT_FALSE(s.http.extra_root_ca.has_value());
  EXPECT_EQ(s.pool, pool);
}

TEST(UpdaterSettingsFromConfig, TestHooksReplaceOriginKeyAndRoots) {
  TestHooks hooks;
  hooks.update_origin = "https://127.0.0.1:4443";
  hooks.updater_pubkey = "dGVzdCBrZXk=";
  hooks.extra_root_ca = "/tmp/test-ca.pem";
  auto s = updater_settings_from_config(config::app_config(), hooks, no_environment(), nullptr);
  EXPECT_EQ(s.endpoint, "https://127.0.0.1:4443/api/updates/voice/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(s.pubkey_base64, "dGVzdCBrZXk=");
  EXPECT_EQ(s.http.extra_root_ca, "/tmp/test-ca.pem");

  // An origin written with a trailing slash names the same origin.
  hooks.update_origin = "https://localhost:9/";
  s = updater_settings_from_config(config::app_config(), hooks, no_environment(), nullptr);
  EXPECT_EQ(s.endpoint, "https://localhost:9/api/updates/voice/{{target}}/{{arch}}/{{current_version}}");
}

TEST(UpdaterSettingsFromConfig, OriginWithPortAndPathIsReplacedWhole) {
  auto config = config::app_config();
  config.plugins["updater"]["endpoints"] = {"https://updates.example:8443/v2/{{target}}/{{current_version}}"};
  TestHooks hooks;
  hooks.update_origin = "https://127.0.0.1:1";
  auto s = updater_settings_from_config(config, hooks, no_environment(), nullptr);
  EXPECT_EQ(s.endpoint, "https://127.0.0.1:1/v2/{{target}}/{{current_version}}");
}

}  // namespace
}  // namespace vz::shell
