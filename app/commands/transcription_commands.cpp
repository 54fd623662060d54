#include "vz/app/runtime.hpp"

namespace vz::app {

void register_transcription_commands(CommandTable&) {}

}  // namespace vz::app
