#pragma once
// Settings that only a build with VZ_TEST_HOOKS takes from the environment, so that tests can
// point the program at loopback servers and have it trust their certificates without changing
// what a release build does. A release build (VZ_TEST_HOOKS off) answers every one as absent.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "vz/foundation/environment.hpp"

namespace vz::shell {

struct TestHooks {
  std::optional<std::string> extra_root_ca;   // VZ_TEST_EXTRA_ROOT_CA: a PEM file trusted besides the built-in roots
  std::optional<std::string> update_origin;   // VZ_TEST_UPDATE_ORIGIN: replaces the update server's origin
  std::optional<std::string> updater_pubkey;  // VZ_TEST_UPDATER_PUBKEY: replaces the update public key
  std::optional<std::string> service_origin;  // VZ_TEST_SERVICE_ORIGIN: replaces the maker's service origin
  std::optional<std::string> web_cert;        // VZ_TEST_WEB_CERT: a PEM certificate the web view accepts for that origin's host
  std::optional<std::chrono::milliseconds> http_connect_limit;  // VZ_TEST_HTTP_CONNECT_LIMIT_MS: every HTTPS request's connect limit
  std::optional<std::chrono::milliseconds> http_idle_limit;     // VZ_TEST_HTTP_IDLE_LIMIT_MS: every HTTPS request's idle limit
  std::optional<std::uint64_t> update_max_package_bytes;        // VZ_TEST_UPDATE_MAX_PACKAGE_BYTES: the largest update package
  bool bridge_times = false;                  // VZ_TEST_BRIDGE_TIMES=1: a standard-error line per program command with its sizes and native time
};

// Whether this build reads them at all.
bool test_hooks_built_in();
TestHooks read_test_hooks(const Environment& env);

}  // namespace vz::shell
