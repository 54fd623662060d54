#pragma once
#include <string>
#include <string_view>

namespace vz::config {

// The content security policy of every page, for the maker's service at `service_origin`
// ("https://host[:port]"): our own asset and bridge origins, that service over https and wss.
std::string content_security_policy(std::string_view service_origin);

}  // namespace vz::config
