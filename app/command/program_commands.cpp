/*
 * Builds one command table from the recording, transcription, injection and model commands, and
 * installs the recording and injection backends into a runtime.
 */
#include "vz/app/runtime.hpp"

namespace vz::app {

CommandTable program_commands() {
  CommandTable table;
  register_recording_commands(table);
  register_transcription_commands(table);
  register_injection_commands(table);
  register_model_commands(table);
  return table;
}

void install_backends(Runtime& runtime) {
  install_recording(runtime);
  install_injection(runtime);
}

}  // namespace vz::app
