/*
 * Builds the content security policy text from fixed directives, naming the asset and bridge
 * origins and the configured service origin.
 */
#include "vz/config/security_policy.hpp"

#include <array>

#include "vz/config/shell_origins.hpp"
#include "vz/foundation/fatal.hpp"

namespace vz::config {

std::string content_security_policy(std::string_view service_origin) {
  constexpr std::string_view kHttps = "https://";
  VZ_CHECK(service_origin.starts_with(kHttps), "service origin must be an https origin");
  const std::string service(service_origin);
  const std::string service_socket = "wss://" + std::string(service_origin.substr(kHttps.size()));
  const std::string asset(kAssetOrigin);
  const std::string bridge(kBridgeOrigin);

  const std::array<std::string, 10> directives = {
      "default-src 'self'",
      "script-src 'self' 'wasm-unsafe-eval'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob: asset: " + asset,
      "font-src 'self' data:",
      "connect-src 'self' ipc: " + bridge + " " + service + " " + service_socket,
      "worker-src 'self' blob:",
      "child-src 'self' blob:",
      "object-src 'none'",
      "base-uri 'self'",
  };
  std::string policy;
  // Directives are joined with "; ", with no trailing separator.
  for (const auto& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

}  // namespace vz::config
