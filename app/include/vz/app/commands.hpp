#pragma once
// The program's eight commands, one register_* per engine area. Each area receives the services
// its commands work with; which backends those are is decided by the wiring alone.
#include <memory>

#include "vz/app/command_table.hpp"
#include "vz/engine/download_settings.hpp"
#include "vz/foundation/environment.hpp"

namespace vz::platform {
class AudioSystem;
class MainThread;
}  // namespace vz::platform
namespace vz::engine {
struct VoiceState;
struct PasteBackend;
class ModelCache;
}  // namespace vz::engine

namespace vz::app {

class WorkerPool;

struct RecordingServices {
  std::shared_ptr<engine::VoiceState> voice;  // the program's managed state
  std::shared_ptr<platform::AudioSystem> audio;
};
void register_recording_commands(CommandTable& table, RecordingServices services);

struct TranscriptionServices {
  std::shared_ptr<engine::ModelCache> models;
};
void register_transcription_commands(CommandTable& table, TranscriptionServices services);

struct InjectionServices {
  std::shared_ptr<platform::MainThread> main_thread;
  std::shared_ptr<engine::PasteBackend> paste;
};
void register_injection_commands(CommandTable& table, InjectionServices services);

struct ModelServices {
  Environment env;  // where the application data folder is
  engine::DownloadSettings download;
};
void register_model_commands(CommandTable& table, ModelServices services);

struct ProgramServices {
  RecordingServices recording;
  TranscriptionServices transcription;
  InjectionServices injection;
  ModelServices models;
};

// The eight commands over the given services; runtime commands run on `pool`.
CommandTable program_commands(const ProgramServices& services, std::shared_ptr<WorkerPool> pool);

}  // namespace vz::app
