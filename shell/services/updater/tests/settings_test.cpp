/*
 * Checks how updater_settings_from_config builds the updater's settings from the app config, the
 * build's constants, optional test hooks and a worker pool. It also checks how read_test_hooks
 * turns environment text into the optional limit hooks. Every call here gets an environment in
 * which no variable is set.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "vz/config/app_config.hpp"
#include "vz/config/build_settings.hpp"
#include "vz/shell/updater_service.hpp"

namespace vz::shell {
namespace {

Environment no_environment() {
  // Every variable reads as unset, so nothing from the environment running the tests reaches the
  // settings.
  return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

TEST(UpdaterSettingsFromConfig, TakesTheConfiguredEndpointKeyAndVersion) {
  auto pool = std::make_shared<app::WorkerPool>();
  auto s = updater_settings_from_config(config::app_config(), TestHooks{}, no_environment(), pool);
  // The build's update origin is followed by the configured path; the placeholders are left for
  // the service to fill at check time.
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
  // The pool given is passed through as the same shared pointer; the other calls here pass
  // nullptr.
  EXPECT_EQ(s.pool, pool);
  // The build's limits.
  EXPECT_EQ(s.max_package_bytes, config::build::kUpdateMaxPackageBytes);
  // Without hooks the HTTP limits are the library defaults, and both must be positive.
  EXPECT_EQ(s.http.connect_limit, http::default_connect_limit());
  EXPECT_EQ(s.http.idle_limit, http::default_idle_limit());
  EXPECT_GT(s.http.connect_limit.count(), 0);
  EXPECT_GT(s.http.idle_limit.count(), 0);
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

  // Hooks set after the first call only take effect in a new call; the earlier settings are not
  // updated in place.
  hooks.http_connect_limit = std::chrono::milliseconds(1234);
  hooks.http_idle_limit = std::chrono::milliseconds(5678);
  hooks.update_max_package_bytes = 4096;
  s = updater_settings_from_config(config::app_config(), hooks, no_environment(), nullptr);
  EXPECT_EQ(s.http.connect_limit, std::chrono::milliseconds(1234));
  EXPECT_EQ(s.http.idle_limit, std::chrono::milliseconds(5678));
  EXPECT_EQ(s.max_package_bytes, 4096u);

  // An origin written with a trailing slash names the same origin.
  hooks.update_origin = "https://localhost:9/";
  s = updater_settings_from_config(config::app_config(), hooks, no_environment(), nullptr);
  EXPECT_EQ(s.endpoint, "https://localhost:9/api/updates/voice/{{target}}/{{arch}}/{{current_version}}");
}

// Only scheme, host and port come from the hook; the configured path and its placeholders stay, so
// port 8443 and its host give way while /v2/{{target}}/{{current_version}} remains.
TEST(UpdaterSettingsFromConfig, OriginWithPortAndPathIsReplacedWhole) {
  auto config = config::app_config();
  config.plugins["updater"]["endpoints"] = {"https://updates.example:8443/v2/{{target}}/{{current_version}}"};
  TestHooks hooks;
  hooks.update_origin = "https://127.0.0.1:1";
  auto s = updater_settings_from_config(config, hooks, no_environment(), nullptr);
  EXPECT_EQ(s.endpoint, "https://127.0.0.1:1/v2/{{target}}/{{current_version}}");
}

TEST(TestHooks, LimitsAreTakenOnlyAsWholePositiveNumbers) {
  // A build without test hooks ignores these variables, so there is nothing to check.
  if (!test_hooks_built_in()) GTEST_SKIP() << "this build reads no test hooks";
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // Only a whole number of at least 1 that fits in 64 bits is taken; zero, a sign, a fraction,
  // extra characters before or after, empty text and a 23-digit number, longer than the 20 digits
  // of the largest 64-bit value, each leave the hook unset.
  const std::vector<Case> cases = {
      {"1500", 1500}, {"1", 1}, {"0", std::nullopt}, {"-5", std::nullopt}, {"1.5", std::nullopt},
      {"15x", std::nullopt}, {" 15", std::nullopt}, {"", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    Environment env = [&](const char* name) -> std::optional<std::string> {
      const std::string n = name;
      // All three limit variables read the same text, so each case checks all three parsers at
      // once.
      if (n == "VZ_TEST_HTTP_CONNECT_LIMIT_MS" || n == "VZ_TEST_HTTP_IDLE_LIMIT_MS" ||
          n == "VZ_TEST_UPDATE_MAX_PACKAGE_BYTES") {
        return std::string(c.text);
      }
      return std::nullopt;
    };
    const TestHooks hooks = read_test_hooks(env);
    EXPECT_EQ(hooks.update_max_package_bytes, c.value) << c.text;
    // The millisecond hooks must hold the same number as a duration, and unset must stay unset.
    auto as_ms = [](std::optional<std::uint64_t> v) -> std::optional<std::chrono::milliseconds> {
      if (!v) return std::nullopt;
      return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*v));
    };
    EXPECT_EQ(hooks.http_connect_limit, as_ms(c.value)) << c.text;
    EXPECT_EQ(hooks.http_idle_limit, as_ms(c.value)) << c.text;
  }
}

}  // namespace
}  // namespace vz::shell
