#pragma once
// The models folder: where it is, what it lists, and the paths of model files in it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/foundation/environment.hpp"
#include "vz/foundation/os_error.hpp"
#include "vz/foundation/result.hpp"

namespace vz::engine {

// The application data folder (vz::app_data_dir) joined with "models". Neither creates nor looks at the folder.
Result<std::filesystem::path> models_dir(const Environment& env);

// The last component of `name` read as a path, trailing "/" and "." components set aside;
// nothing when there is none or it is "..".
std::optional<std::string> file_name_part(std::string_view name);

// The file a download streams into beside its target: the extension replaced by "part"
// ("ggml-base.bin" -> "ggml-base.part", "model" -> "model.part").
std::filesystem::path partial_path(const std::filesystem::path& target);

inline constexpr const char* kNulByteText = "file name contained an unexpected NUL byte";

// The command bodies of the models folder.
Result<std::string> model_path(const Environment& env, std::string_view name);
Result<std::vector<std::string>> list_local_models(const Environment& env);

}  // namespace vz::engine
