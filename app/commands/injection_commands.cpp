#include "vz/app/runtime.hpp"

namespace vz::app {

void register_injection_commands(CommandTable&) {}

}  // namespace vz::app

namespace vz::app {
void install_injection(Runtime&) {}
}  // namespace vz::app
