/*
 * Builds the full command table, with each group registered with its own services and every
 * command that does not run on the main thread sent to the given pool.
 */
#include "vz/app/commands.hpp"

namespace vz::app {

CommandTable program_commands(const ProgramServices& services, std::shared_ptr<WorkerPool> pool) {
  CommandTable table(std::move(pool));
  register_recording_commands(table, services.recording);
  register_transcription_commands(table, services.transcription);
  register_injection_commands(table, services.injection);
  register_model_commands(table, services.models);
  return table;
}

}  // namespace vz::app
