#pragma once
#include <webkit2/webkit2.h>

#include "vz/shell/test_hooks.hpp"

namespace vz::shell {

// A test build pointed at a loopback stand-in of the maker's service: the web view's own TLS
// (GnuTLS with the system's trust, not our native roots) accepts that one certificate for that
// one host. Every other certificate is still checked as before.
void allow_test_certificate(WebKitWebContext* context, const TestHooks& hooks);

}  // namespace vz::shell
