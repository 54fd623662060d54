#pragma once
// The key-value store service ("store"): JSON objects in files of the application data folder,
// each written pretty-printed with two spaces per level. A store is loaded once per file and
// answered by a handle; every window that loads the same file shares it. The commands' arguments
// and answers are in ui/src/shell/README.md; this folder's README says how files are kept.
#include <chrono>
#include <filesystem>
#include <memory>

#include "vz/foundation/result.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell {

// Beside its commands, what the program asks of it (through the hook it is registered with).
class StoreService : public Service {
 public:
  // Writes the changes still waiting for their automatic save. The program ends without tearing
  // its services down, so it calls this first; harmless to repeat.
  virtual void save_waiting() = 0;
};

// When `data_dir` is an error, every command answers that error's text. Automatic saves run on
// the GLib main loop of the default context, the loop the shell runs.
std::shared_ptr<StoreService> make_store_service(Result<std::filesystem::path> data_dir);

// The automatic save's delay after the last change when `autoSave` is true or not given.
inline constexpr std::chrono::milliseconds kStoreDefaultAutoSave{100};

}  // namespace vz::shell
