#pragma once
// What one process (the application or the harness) owns for its commands.
#include <memory>

#include "vz/app/command_table.hpp"
#include "vz/app/worker_pool.hpp"

namespace vz::app {

struct Runtime {
  engine::DownloadSettings download;
  std::shared_ptr<platform::MainThread> main_thread;
  std::shared_ptr<engine::VoiceState> voice;
  std::shared_ptr<platform::AudioSystem> audio;
  std::shared_ptr<engine::PasteBackend> paste;
  // Declared last so that it is destroyed first: its tasks use everything above.
  std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>();

  CommandContext context() const {
    return CommandContext{voice.get(), audio.get(), main_thread.get(), paste.get(), &download, pool.get()};
  }
};

// Each engine area adds its commands to the table and its backends to the runtime. Backends are
// created on the main thread, before the event loop runs.
void register_recording_commands(CommandTable& table);
void install_recording(Runtime& runtime);

void register_transcription_commands(CommandTable& table);

void register_injection_commands(CommandTable& table);
void install_injection(Runtime& runtime);

void register_model_commands(CommandTable& table);

// The program's eight commands.
CommandTable program_commands();
// The default runtime: real backends, the given main thread.
void install_backends(Runtime& runtime);

}  // namespace vz::app
