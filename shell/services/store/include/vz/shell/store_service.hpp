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

// When `data_dir` is an error, every command answers that error's text. Automatic saves run on
// the GLib main loop of the default context, the loop the shell runs.
std::shared_ptr<Service> make_store_service(Result<std::filesystem::path> data_dir);

// The automatic save's delay after the last change when `autoSave` is true or not given.
inline constexpr std::chrono::milliseconds kStoreDefaultAutoSave{100};

}  // namespace vz::shell
