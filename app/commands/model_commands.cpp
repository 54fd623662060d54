#include "vz/app/runtime.hpp"

namespace vz::app {

void register_model_commands(CommandTable&) {}

}  // namespace vz::app
