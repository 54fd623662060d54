#pragma once
// The program's commands: selected by exact name, arguments taken by key, answered exactly once
// with a JSON value (as text) or an error text.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/args.hpp"
#include "vz/core/result.hpp"
#include "vz/engine/download_settings.hpp"

namespace vz::platform {
class MainThread;
class AudioSystem;
}  // namespace vz::platform
namespace vz::engine {
struct VoiceState;
struct PasteBackend;
}  // namespace vz::engine

namespace vz::app {

class WorkerPool;

// A serialised JSON value.
using JsonText = std::string;
using Reply = std::function<void(Result<JsonText>)>;

// What the process owns for the commands, passed by reference to every body. Runtime tasks copy
// it, so everything it points at must outlive the worker pool.
struct CommandContext {
  engine::VoiceState* voice = nullptr;
  platform::AudioSystem* audio = nullptr;
  platform::MainThread* main_thread = nullptr;
  engine::PasteBackend* paste = nullptr;
  const engine::DownloadSettings* download = nullptr;
  WorkerPool* pool = nullptr;
};

enum class RunsOn { MainThread, Runtime };

using CommandBody = std::function<Result<JsonText>(const Args&, const CommandContext&)>;

class CommandTable {
 public:
  void add(std::string name, RunsOn runs_on, CommandBody body);

  // Handled (true): the name is a command's, and `reply` is called exactly once: before the
  // return for a main-thread command, later from a worker for a runtime command.
  // Not handled (false): `reply` is not called; the caller answers with not_found_text.
  bool invoke_handler(std::string_view name, Args args, const CommandContext& ctx, Reply reply) const;

  bool contains(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    RunsOn runs_on;
    CommandBody body;
  };
  std::vector<Entry> entries_;
};

// "Command NAME not found"
std::string not_found_text(std::string_view name);

// JSON text of a string value.
JsonText json_string(std::string_view utf8);
inline const JsonText kJsonNull = "null";

}  // namespace vz::app
