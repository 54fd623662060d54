#pragma once
// A service's page script: its body runs in a function of its own, with BRIDGE naming the
// command bridge's address ("vzipc://localhost/"), so that it can call its own service.
#include <string>
#include <string_view>

#include "vz/config/shell_origins.hpp"

namespace vz::shell {

inline std::string bridge_page_script(std::string_view body) {
  std::string s = "(function () {\n  var BRIDGE = \"";
  s.append(config::kBridgeOrigin).append("/\";");
  s.append(body);
  s.append("})();\n");
  return s;
}

}  // namespace vz::shell
