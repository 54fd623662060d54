#pragma once
// Where the user's folders are, by the XDG base-directory rules, and where this program lives.
// Every caller asks here, so that a rule (a relative XDG variable is ignored, say) holds the
// same for the data folder, the web view's cache, the single-instance socket and the page's
// path commands.
#include <filesystem>
#include <optional>
#include <string_view>

#include "vz/foundation/environment.hpp"
#include "vz/foundation/result.hpp"

namespace vz {

// The text every folder rule fails with when the environment names no folder.
inline constexpr const char* kUnknownPathText = "unknown path";

// $HOME when set and not empty.
std::optional<std::filesystem::path> home_dir(const Environment& env);
// An XDG base folder: `variable` when it holds an absolute path (a relative or empty one is
// invalid by the XDG rules and ignored), else $HOME joined with `under_home`
// (".local/share", ".config", ".cache"); nothing when neither gives a folder.
std::optional<std::filesystem::path> xdg_base_dir(const Environment& env, const char* variable,
                                                  std::string_view under_home);
// $XDG_DATA_HOME's rule; "unknown path" when it gives no folder.
Result<std::filesystem::path> data_home(const Environment& env);
// The application data folder: the data home joined with the identifier.
Result<std::filesystem::path> app_data_dir(const Environment& env);
// $XDG_CONFIG_HOME's and $XDG_CACHE_HOME's rules, likewise.
Result<std::filesystem::path> config_home(const Environment& env);
Result<std::filesystem::path> cache_home(const Environment& env);
// $XDG_RUNTIME_DIR when it holds an absolute path.
std::optional<std::filesystem::path> runtime_dir(const Environment& env);
// $TMPDIR when it holds an absolute path, else /tmp.
std::filesystem::path temp_dir(const Environment& env);
// The running program's file (/proc/self/exe); nothing when the system does not say. Read it
// before the file may be replaced: afterwards the link names it "(deleted)".
std::optional<std::filesystem::path> own_executable();

}  // namespace vz
