#include "vz/app/runtime.hpp"
#include "vz/core/fatal.hpp"
#include "vz/core/float_json.hpp"
#include "vz/engine/recording.hpp"
#include "vz/platform/pulse_audio.hpp"

namespace vz::app {

void register_recording_commands(CommandTable& table) {
  table.add("start_recording", RunsOn::MainThread, [](const Args&, const CommandContext& ctx) -> Result<JsonText> {
    VZ_CHECK(ctx.voice && ctx.audio, "recording commands without their state");
    auto started = engine::start_recording(*ctx.voice, *ctx.audio);
    if (!started) return std::move(started).take_error();
    return kJsonNull;
  });
  table.add("stop_recording", RunsOn::MainThread, [](const Args&, const CommandContext& ctx) -> Result<JsonText> {
    VZ_CHECK(ctx.voice, "recording commands without their state");
    auto samples = engine::stop_recording(*ctx.voice);
    if (!samples) return std::move(samples).take_error();
    return encode_samples(*samples);
  });
  table.add("current_level", RunsOn::MainThread, [](const Args&, const CommandContext& ctx) -> Result<JsonText> {
    VZ_CHECK(ctx.voice, "recording commands without their state");
    return encode_f32(engine::current_level(*ctx.voice));
  });
}

void install_recording(Runtime& runtime) {
  runtime.voice = std::make_shared<engine::VoiceState>();
  runtime.audio = platform::make_pulse_audio_system("VeziriVivur");
}

}  // namespace vz::app
