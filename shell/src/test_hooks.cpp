/*
 * Reads test settings from environment variables into a TestHooks, but only in a build compiled
 * with VZ_TEST_HOOKS; in any other build every field keeps its default and nothing is read.
 */
#include "vz/shell/test_hooks.hpp"

#include <charconv>

namespace vz::shell {

bool test_hooks_built_in() {
#ifdef VZ_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

TestHooks read_test_hooks(const Environment& env) {
  TestHooks hooks;
  // Without the hooks built in, the environment is never consulted.
  if (!test_hooks_built_in()) return hooks;
  auto take = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  hooks.extra_root_ca = take("VZ_TEST_EXTRA_ROOT_CA");
  hooks.update_origin = take("VZ_TEST_UPDATE_ORIGIN");
  hooks.updater_pubkey = take("VZ_TEST_UPDATER_PUBKEY");
  hooks.service_origin = take("VZ_TEST_SERVICE_ORIGIN");
  hooks.web_cert = take("VZ_TEST_WEB_CERT");
  // A number that does not read whole is left out, as if unset.
  auto number = [&](const char* name) -> std::optional<std::uint64_t> {
    auto v = take(name);
    std::uint64_t n = 0;
    if (!v) return std::nullopt;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // The whole text must be digits and above zero: "250" gives 250, while "250ms", "-5" and "0"
    // leave the field unset.
    if (ec != std::errc() || end != v->data() + v->size() || n == 0) return std::nullopt;
    return n;
  };
  auto millis = [&](const char* name) -> std::optional<std::chrono::milliseconds> {
    auto n = number(name);
    // Values above 2^40 ms are dropped rather than converted.
    if (!n || *n > (std::uint64_t{1} << 40)) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*n));
  };
  hooks.http_connect_limit = millis("VZ_TEST_HTTP_CONNECT_LIMIT_MS");
  hooks.http_idle_limit = millis("VZ_TEST_HTTP_IDLE_LIMIT_MS");
  hooks.update_max_package_bytes = number("VZ_TEST_UPDATE_MAX_PACKAGE_BYTES");
  // Only the exact text "1" turns bridge timing on.
  hooks.bridge_times = take("VZ_TEST_BRIDGE_TIMES").value_or("") == "1";
  return hooks;
}

}  // namespace vz::shell
