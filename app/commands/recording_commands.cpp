#include "vz/app/runtime.hpp"

namespace vz::app {

void register_recording_commands(CommandTable&) {}

}  // namespace vz::app

namespace vz::app {
void install_recording(Runtime&) {}
}  // namespace vz::app
