#pragma once
// Services that answer every command with one error: stand-ins for services this build does not
// carry, and the services the program has no use for on Linux.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "vz/shell/service.hpp"

namespace vz::shell {

// "the NAME service is not available in this build"
std::string unavailable_text(std::string_view service);
// "plugin:NAME|COMMAND is not supported on Linux"
std::string unsupported_text(std::string_view service, std::string_view command);

// Each answers its `commands` (the names the access rules grant) with its one error.
std::unique_ptr<Service> make_unavailable_service(std::string name, std::initializer_list<std::string_view> commands);
std::unique_ptr<Service> make_unsupported_service(std::string name, std::initializer_list<std::string_view> commands);

}  // namespace vz::shell
