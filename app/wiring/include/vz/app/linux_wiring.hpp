#pragma once
// The one place that chooses the real backends: PulseAudio for capture, the GTK clipboard with
// XTEST key strokes for pasting, whisper.cpp for transcription, the process's environment for
// the data folder. Used by the program and by the command harness.
#include <memory>

#include "vz/app/commands.hpp"
#include "vz/engine/download_settings.hpp"

namespace vz::app {

// On the main thread, after the program's main has initialised the toolkit and before the event
// loop runs. `voice` is the program's managed state.
ProgramServices linux_services(std::shared_ptr<platform::MainThread> main_thread,
                               std::shared_ptr<engine::VoiceState> voice,
                               engine::DownloadSettings download = {});

}  // namespace vz::app
