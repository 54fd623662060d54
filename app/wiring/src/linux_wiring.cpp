#include "vz/app/linux_wiring.hpp"

#include "vz/engine/inject.hpp"
#include "vz/engine/transcribe.hpp"
#include "vz/platform/linux/pulse_audio.hpp"
#include "vz/platform/linux/x11_desktop.hpp"

namespace vz::app {

ProgramServices linux_services(std::shared_ptr<platform::MainThread> main_thread,
                               std::shared_ptr<engine::VoiceState> voice, engine::DownloadSettings download) {
  ProgramServices s;
  s.recording.voice = std::move(voice);
  s.recording.audio = platform::make_pulse_audio_system("VeziriVivur");
  s.transcription.models = std::make_shared<engine::ModelCache>(engine::load_whisper_model);
  s.injection.main_thread = main_thread;
  s.injection.paste = engine::make_paste_backend(main_thread, platform::make_x11_clipboard(),
                                                 platform::make_xtest_keys(), platform::make_xtest_permission());
  s.models.env = process_environment();
  s.models.download = std::move(download);
  return s;
}

}  // namespace vz::app
