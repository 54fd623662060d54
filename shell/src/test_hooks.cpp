#include "vz/shell/test_hooks.hpp"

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
  hooks.bridge_times = take("VZ_TEST_BRIDGE_TIMES").value_or("") == "1";
  return hooks;
}

}  // namespace vz::shell
