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
  // Made here, on the main thread at start, so that the first paste finds the X connections open,
  // the keyboard map read and the toolkit's clipboard machinery ready.
  platform::XTestInput input = platform::make_xtest_input();
  s.injection.paste = engine::make_paste_backend(main_thread, platform::make_x11_clipboard(), std::move(input.keys),
                                                 std::move(input.permission));
  s.models.env = process_environment();
  s.models.download = std::move(download);
  return s;
}

}  // namespace vz::app
