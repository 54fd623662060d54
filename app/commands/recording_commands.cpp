/*
 * Registers start_recording, stop_recording and current_level, all of which run on the main
 * thread. Starting needs both the voice state and audio, while stopping and reading the level use
 * only the voice state.
 */
#include "vz/app/commands.hpp"
#include "vz/engine/recording.hpp"
#include "vz/foundation/fatal.hpp"
#include "vz/foundation/float_json.hpp"

namespace vz::app {

void register_recording_commands(CommandTable& table, RecordingServices services) {
  // Both services are checked once at registration, so the handlers dereference them without
  // further tests.
  VZ_CHECK(services.voice && services.audio, "recording commands without their services");
  table.add("start_recording", RunsOn::MainThread, [services](const Args&) -> Result<JsonText> {
    VZ_TRY_STATUS(engine::start_recording(*services.voice, *services.audio));
    return kJsonNull;
  });
  table.add("stop_recording", RunsOn::MainThread, [voice = services.voice](const Args&) -> Result<JsonText> {
    VZ_TRY(auto samples, engine::stop_recording(*voice));
    return encode_samples(samples);
  });
  table.add("current_level", RunsOn::MainThread, [voice = services.voice](const Args&) -> Result<JsonText> {
    return encode_f32(engine::current_level(*voice));
  });
}

}  // namespace vz::app
